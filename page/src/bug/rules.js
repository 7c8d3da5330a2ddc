// Rules of the bug-report dialog: targets, attachments, the versions line and its messages.

export const MAX_IMAGES = 3;
export const MAX_MESSAGE = 5000;
// Files up to 1.2 MiB (1,258,291 bytes) go out as they are; larger ones are scaled to JPEG.
export const SIZE_LIMIT = 1.2 * 1024 * 1024;
export const MAX_SIDE = 1800;
export const JPEG_QUALITY = 0.85;
export const HUB_TARGET = 'hub';

// The program first, then every installed product in catalog order.
export function reportTargets(hubState) {
  const targets = [{ id: HUB_TARGET, name: 'KVO Hub', version: hubState?.hub_version ?? '' }];
  for (const product of hubState?.products ?? []) {
    if (!product.installed) continue;
    targets.push({ id: product.id, name: product.name, version: product.installed.version ?? '' });
  }
  return targets;
}

// The target a report goes to: the chosen one, or the program when it is gone.
export function chosenTarget(targets, id) {
  return targets.find((target) => target.id === id) ?? targets[0];
}

export function targetLabel(target) {
  return target.version ? `${target.name} ${target.version}` : target.name;
}

// The versions line folded into the report, or empty.
export function versionsExtra(targets, include, en) {
  if (!include) return '';
  const known = targets.filter((target) => target.version);
  if (known.length === 0) return '';
  return `${en ? 'Installed' : 'Đã cài'}: ${known.map((target) => `${target.name} ${target.version}`).join(', ')}`;
}

export function isImage(file) {
  return typeof file?.type === 'string' && file.type.startsWith('image/');
}

// Of the given files, the images that fit beside the `held` ones, in their order.
export function filesToTake(files, held) {
  const room = Math.max(0, MAX_IMAGES - held);
  return Array.from(files).filter(isImage).slice(0, room);
}

export function needsScaling(size) {
  return size > SIZE_LIMIT;
}

// The drawn size of a large image: the longer side at most MAX_SIDE, never enlarged, and at
// least one pixel each way (a canvas without area encodes to no picture at all).
export function scaledSize(width, height) {
  const scale = Math.min(1, MAX_SIDE / Math.max(width, height));
  return { width: Math.max(1, Math.round(width * scale)), height: Math.max(1, Math.round(height * scale)) };
}

export function defaultName(scaled) {
  return scaled ? 'screenshot.jpg' : 'screenshot.png';
}

export function sendError(error) {
  return error === 'network'
    ? ['Không gửi được: kiểm tra mạng rồi thử lại.', "Couldn't send: check your connection and try again."]
    : ['Không gửi được, thử lại sau ít phút nhé.', "Couldn't send, please try again in a few minutes."];
}

export function sentText(reference, en) {
  const ref = reference ? ` (${reference})` : '';
  return en ? `Report sent${ref}. Thank you!` : `Đã gửi báo lỗi${ref}. Cảm ơn bạn!`;
}
