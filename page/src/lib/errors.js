import { pick } from './text.js';

const DETAIL_LIMIT = 160;

const HUB_ERRORS = {
  network: ['Không kết nối được máy chủ. Kiểm tra mạng rồi thử lại.', "Can't reach the server. Check your internet."],
  server: ['Máy chủ đang bận, thử lại sau.', 'The server is busy, try again later.'],
  not_found: ['Chưa có file cài đặt trên máy chủ.', "The installer isn't on the server yet."],
  no_build: ['Chưa có bản cho hệ điều hành này.', 'Not available for this operating system yet.'],
  no_manual: ['Hướng dẫn sử dụng sắp có.', 'The user manual is coming soon.'],
  cancelled: ['Đã huỷ.', 'Cancelled.'],
  busy: ['Đang cài/gỡ món khác, đợi xong đã.', 'Another install is running, please wait.'],
  disk: ['Không ghi được file (ổ đầy hoặc không có quyền).', "Couldn't write the file (disk full or no permission)."],
  install_failed: ['Cài đặt không thành công.', 'Installation failed.'],
  uninstall_failed: ['Gỡ không thành công.', 'Uninstall failed.'],
  open_failed: ['Không mở được.', "Couldn't open it."],
  not_installed: ['Chưa cài.', 'Not installed.'],
  app_running: ['App đang mở. Đóng app rồi bấm lại.', 'The app is open. Quit it and try again.'],
};
const HUB_OTHER = ['Có lỗi xảy ra.', 'Something went wrong.'];

const SIGN_IN_ERRORS = {
  network: ['Không kết nối được máy chủ. Kiểm tra mạng rồi thử lại.', "Can't reach the server. Check your internet and try again."],
  server: ['Máy chủ đang bận, thử lại sau ít phút.', 'The server is busy, please try again in a moment.'],
  not_configured: ['Tính năng đăng nhập chưa được cấu hình.', 'Sign-in is not configured yet.'],
  bad_email: ['Email không hợp lệ.', "That email address isn't valid."],
  cooldown: ['Vừa gửi mã rồi, đợi khoảng 1 phút rồi gửi lại.', 'A code was just sent. Wait about a minute before resending.'],
  mail_quota: ['Hôm nay hệ thống đã gửi quá nhiều email. Hãy đăng nhập bằng Google.', 'Too many emails sent today. Please sign in with Google.'],
  code_wrong: ['Mã chưa đúng, kiểm tra lại email.', 'Wrong code, check your email again.'],
  code_expired: ['Mã đã hết hạn, bấm gửi lại mã.', 'The code expired. Request a new one.'],
  too_many: ['Nhập sai quá nhiều lần, bấm gửi lại mã.', 'Too many wrong attempts. Request a new code.'],
  google_failed: ['Đăng nhập Google không thành công, thử lại nhé.', 'Google sign-in failed, please try again.'],
  timeout: ['Hết thời gian chờ đăng nhập Google.', 'Google sign-in timed out.'],
  browser: ['Không mở được trình duyệt.', "Couldn't open the web browser."],
};
const SIGN_IN_OTHER = ['Có lỗi xảy ra, thử lại nhé.', 'Something went wrong, please try again.'];

// The plain text of a failed invoke's error value.
export function errorText(err) {
  if (typeof err === 'string') return err;
  if (err && typeof err.message === 'string') return err.message;
  return String(err);
}

function own(table, key) {
  return Object.hasOwn(table, key) ? table[key] : null;
}

// The sentence for a product-operation error: the code before the first ":", the rest as a detail.
export function hubErrorText(err, language) {
  const text = errorText(err);
  const colon = text.indexOf(':');
  const code = colon < 0 ? text : text.slice(0, colon);
  const [vi, en] = own(HUB_ERRORS, code) ?? HUB_OTHER;
  const sentence = pick(language, vi, en);
  if (colon < 0) return sentence;
  // slice counts UTF-16 code units.
  return `${sentence} (${text.slice(colon + 1).slice(0, DETAIL_LIMIT)})`;
}

// The sentence for a sign-in error: the whole text is the code.
export function signInError(err, language) {
  const [vi, en] = own(SIGN_IN_ERRORS, errorText(err)) ?? SIGN_IN_OTHER;
  return pick(language, vi, en);
}
