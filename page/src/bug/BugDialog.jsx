import { useCallback, useEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { Bug, ImagePlus, LoaderCircle, Send, X } from 'lucide-react';
import { invoke } from '../bridge.js';
import { appendImages, prepareBatch, releasePreview } from './prepareImage.js';
import { chosenTarget, isImage, MAX_IMAGES, MAX_MESSAGE, sendError, targetLabel, versionsExtra } from './rules.js';
import './bug.css';

function hasFiles(event) {
  return Array.from(event.dataTransfer?.types ?? []).includes('Files');
}

// WebKitGTK shows a file manager's drag as an address list without text (a dragged link has its
// text) and gives the drop event no files, yet it hands them to a file input they are dropped on.
function looksLikeUnlistedFiles(event) {
  const types = Array.from(event.dataTransfer?.types ?? []);
  return types.includes('text/uri-list') && !types.includes('text/plain') && !types.includes('Files');
}

// The bug-report dialog; mounted afresh each time it opens.
export default function BugDialog({ en, email, targets, initial, onClose, onSent }) {
  const t = (vi, english) => (en ? english : vi);
  const [chosen, setChosen] = useState(initial);
  const [message, setMessage] = useState('');
  const [images, setImages] = useState([]);
  const [includeVersions, setIncludeVersions] = useState(true);
  const [sending, setSending] = useState(false);
  const [error, setError] = useState(null);
  const [dragging, setDragging] = useState(false);
  // Where the invisible file input that catches such drops lies over the dialog, while shown.
  const [catcher, setCatcher] = useState(null);

  const imagesRef = useRef(images);
  imagesRef.current = images;
  const sendingRef = useRef(sending);
  sendingRef.current = sending;
  const open = useRef(true);
  const dragDepth = useRef(0);
  const pressedOutside = useRef(false);
  const messageField = useRef(null);
  const picker = useRef(null);
  const dialog = useRef(null);

  // The root hands a new `onClose` with each of its draws (progress events arrive many times a
  // second during an install); the listeners below must not come and go with it.
  const onCloseRef = useRef(onClose);
  onCloseRef.current = onClose;
  const close = useCallback(() => {
    if (!sendingRef.current) onCloseRef.current();
  }, []);

  // One paste, drop or choice: all its images or, when one of them fails, none.
  const addFiles = useCallback(async (files) => {
    const added = await prepareBatch(files, imagesRef.current.length);
    if (!open.current) {
      added.forEach(releasePreview);
      return;
    }
    if (added.length > 0) setImages((list) => appendImages(list, added));
  }, []);

  useEffect(() => {
    messageField.current?.focus();
  }, []);

  useEffect(() => {
    const onKey = (event) => {
      // An Escape that ends an input method's composition is not meant for the dialog.
      if (event.key === 'Escape' && !event.isComposing) close();
    };
    const onPaste = (event) => {
      const files = Array.from(event.clipboardData?.files ?? []);
      if (!files.some(isImage)) return;
      event.preventDefault();
      addFiles(files);
    };
    window.addEventListener('keydown', onKey);
    window.addEventListener('paste', onPaste);
    return () => {
      window.removeEventListener('keydown', onKey);
      window.removeEventListener('paste', onPaste);
    };
  }, [close, addFiles]);

  useEffect(
    () => () => {
      open.current = false;
      imagesRef.current.forEach(releasePreview);
    },
    [],
  );

  const removeImage = (index) => {
    setImages((list) => {
      releasePreview(list[index]);
      return list.filter((_, i) => i !== index);
    });
  };

  // A press on "Add image" leaves the caret in the message: keys still on their way when the
  // picker opens land there, not in the picker's search box.
  const keepCaret = (event) => event.preventDefault();

  const onPicked = (event) => {
    const files = Array.from(event.target.files ?? []);
    // Reset so that the same file can be chosen again.
    event.target.value = '';
    addFiles(files);
  };

  const onDragEnter = (event) => {
    if (!catcher && looksLikeUnlistedFiles(event) && dialog.current) {
      const box = dialog.current.getBoundingClientRect();
      setCatcher({ left: box.left, top: box.top, width: box.width, height: box.height });
    }
    if (!hasFiles(event)) return;
    event.preventDefault();
    dragDepth.current += 1;
    setDragging(true);
  };
  const onDragOver = (event) => {
    if (!hasFiles(event)) return;
    event.preventDefault();
    event.dataTransfer.dropEffect = 'copy';
    setDragging(true);
  };
  const onDragLeave = (event) => {
    if (!hasFiles(event)) return;
    dragDepth.current = Math.max(0, dragDepth.current - 1);
    if (dragDepth.current === 0) setDragging(false);
  };
  const onDrop = (event) => {
    // Text dragged into the message lands there as usual.
    if (!hasFiles(event)) return;
    event.preventDefault();
    dragDepth.current = 0;
    setDragging(false);
    addFiles(Array.from(event.dataTransfer?.files ?? []));
  };

  const onCaught = (event) => {
    setCatcher(null);
    onPicked(event);
  };
  // Hidden after the drop is done with, never during it: the input takes the files only then.
  const hideCatcher = () => setTimeout(() => setCatcher(null), 0);

  const send = async () => {
    const text = message.trim();
    if (!text || sendingRef.current) return;
    const target = chosenTarget(targets, chosen);
    sendingRef.current = true;
    setSending(true);
    setError(null);
    try {
      const reference = await invoke('report_bug', {
        product: target.name,
        version: target.version,
        message: text,
        extra: versionsExtra(targets, includeVersions, en),
        images: images.map(({ name, mime, data }) => ({ name, mime, data })),
      });
      sendingRef.current = false;
      setSending(false);
      onSent(typeof reference === 'string' ? reference : '');
    } catch (err) {
      sendingRef.current = false;
      setSending(false);
      setError(sendError(err));
    }
  };

  return (
    <div
      className="overlay center"
      onMouseDown={(event) => {
        pressedOutside.current = event.target === event.currentTarget;
      }}
      onClick={(event) => {
        // Only a click that began and ended outside the dialog closes it.
        if (event.target === event.currentTarget && pressedOutside.current) close();
      }}
    >
      <div
        ref={dialog}
        className={`dialog glass bug-dialog${dragging || catcher ? ' drag' : ''}`}
        role="dialog"
        onClick={(event) => event.stopPropagation()}
        onDragEnter={onDragEnter}
        onDragOver={onDragOver}
        onDragLeave={onDragLeave}
        onDrop={onDrop}
      >
        <div className="bug-head">
          <span className="eyebrow">
            <Bug size={13} />
            {t('BÁO LỖI · GÓP Ý', 'REPORT A BUG · FEEDBACK')}
          </span>
          <button type="button" className="icon-btn" title={t('Đóng', 'Close')} disabled={sending} onClick={close}>
            <X size={16} />
          </button>
        </div>

        <h2>{t('Gặp lỗi? Kể tụi mình nghe', 'Something wrong? Tell us')}</h2>

        <label className="bug-field">
          <span>{t('Lỗi ở đâu', 'Where')}</span>
          <select value={chosenTarget(targets, chosen).id} disabled={sending} onChange={(e) => setChosen(e.target.value)}>
            {targets.map((target) => (
              <option key={target.id} value={target.id}>
                {targetLabel(target)}
              </option>
            ))}
          </select>
        </label>

        <textarea
          ref={messageField}
          className="bug-message"
          value={message}
          maxLength={MAX_MESSAGE}
          disabled={sending}
          placeholder={t(
            'Bạn đang làm gì thì gặp lỗi? Lỗi trông thế nào? Kể càng rõ tụi mình sửa càng nhanh.',
            'What were you doing when it happened? What did you see? The more detail, the faster we can fix it.',
          )}
          onChange={(e) => setMessage(e.target.value)}
        />

        <div className="shots">
          {images.map((image, index) => (
            <div className="shot" key={image.preview}>
              <img src={image.preview} alt={image.name} draggable={false} />
              <button
                type="button"
                className="shot-remove"
                title={t('Bỏ ảnh', 'Remove')}
                disabled={sending}
                onClick={() => removeImage(index)}
              >
                <X size={12} />
              </button>
            </div>
          ))}
          {images.length < MAX_IMAGES && (
            <button
              type="button"
              className="shot add"
              disabled={sending}
              onMouseDown={keepCaret}
              onClick={() => picker.current?.click()}
            >
              <ImagePlus size={18} />
              <span>{t('Thêm ảnh', 'Add image')}</span>
            </button>
          )}
          <input ref={picker} type="file" accept="image/*" multiple hidden onChange={onPicked} />
        </div>
        <p className="hint">
          {t(
            'Không bắt buộc. Dán (⌘V) hoặc kéo thả ảnh chụp màn hình vào đây, tối đa 3 ảnh.',
            'Optional. Paste (⌘V) or drop screenshots here, up to 3.',
          )}
        </p>

        <label className="checkbox-row bug-info">
          <input
            type="checkbox"
            checked={includeVersions}
            disabled={sending}
            onChange={(e) => setIncludeVersions(e.target.checked)}
          />
          <span>
            {t(
              'Gửi kèm phiên bản các phần mềm KVO trên máy (giúp tìm lỗi nhanh hơn)',
              'Include versions of KVO software on this computer (helps us find it faster)',
            )}
          </span>
        </label>

        {error && <div className="bug-error">{t(error[0], error[1])}</div>}

        <div className="dialog-actions">
          <span className="hint bug-reply">{en ? `We'll reply to ${email}` : `Tụi mình trả lời qua ${email}`}</span>
          <button type="button" className="btn" disabled={sending} onClick={close}>
            {t('Thôi', 'Cancel')}
          </button>
          <button type="button" className="btn btn-accent" disabled={sending || !message.trim()} onClick={send}>
            {sending ? <LoaderCircle size={14} className="spin" /> : <Send size={14} />}
            {t('Gửi', 'Send')}
          </button>
        </div>
      </div>
      {createPortal(
        // Outside the dialog: its backdrop filter would make it the frame of a fixed element.
        <input
          type="file"
          multiple
          className="bug-drop-catcher"
          tabIndex={-1}
          aria-hidden="true"
          hidden={!catcher}
          style={catcher ?? undefined}
          onChange={onCaught}
          onDragLeave={() => setCatcher(null)}
          onDrop={hideCatcher}
        />,
        document.body,
      )}
    </div>
  );
}
