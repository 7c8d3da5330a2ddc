// Turning picked, pasted or dropped files into attachments of a report.
import { defaultName, filesToTake, isImage, JPEG_QUALITY, MAX_IMAGES, needsScaling, scaledSize } from './rules.js';

function base64Of(dataUrl) {
  return dataUrl.slice(dataUrl.indexOf(',') + 1);
}

function readBase64(file) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(base64Of(reader.result));
    reader.onerror = () => reject(reader.error ?? new Error('unreadable file'));
    reader.readAsDataURL(file);
  });
}

function decode(address) {
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.onload = () => resolve(image);
    image.onerror = () => reject(new Error('not an image'));
    image.src = address;
  });
}

async function scaledJpeg(address) {
  const image = await decode(address);
  const { width, height } = scaledSize(image.naturalWidth, image.naturalHeight);
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  canvas.getContext('2d').drawImage(image, 0, 0, width, height);
  return base64Of(canvas.toDataURL('image/jpeg', JPEG_QUALITY));
}

// One file: null when it is not an image; otherwise {name, mime, data, preview}. Rejects when a
// large file cannot be decoded or a file cannot be read.
export async function prepareImage(file) {
  if (!isImage(file)) return null;
  const preview = URL.createObjectURL(file);
  try {
    if (!needsScaling(file.size)) {
      return { name: file.name || defaultName(false), mime: file.type, data: await readBase64(file), preview };
    }
    return { name: file.name || defaultName(true), mime: 'image/jpeg', data: await scaledJpeg(preview), preview };
  } catch (err) {
    URL.revokeObjectURL(preview);
    throw err;
  }
}

// The attachments to add for one paste, drop or choice beside `held` images; all or nothing.
export async function prepareBatch(files, held) {
  const results = await Promise.allSettled(filesToTake(files, held).map(prepareImage));
  const prepared = results.filter((r) => r.status === 'fulfilled' && r.value).map((r) => r.value);
  if (results.some((r) => r.status === 'rejected')) {
    prepared.forEach(releasePreview);
    return [];
  }
  return prepared;
}

export function appendImages(list, added) {
  const next = [...list, ...added];
  next.slice(MAX_IMAGES).forEach(releasePreview);
  return next.slice(0, MAX_IMAGES);
}

export function releasePreview(image) {
  if (image?.preview) URL.revokeObjectURL(image.preview);
}
