import { describe, expect, it } from 'vitest';
import { hubErrorText, signInError } from './errors.js';

describe('hubErrorText', () => {
  const long = 'x'.repeat(200);
  const emoji = '😀'.repeat(100); // two UTF-16 units each
  it.each([
    ['network', 'vi', 'Không kết nối được máy chủ. Kiểm tra mạng rồi thử lại.'],
    ['network', 'en', "Can't reach the server. Check your internet."],
    ['server', 'en', 'The server is busy, try again later.'],
    ['not_found', 'vi', 'Chưa có file cài đặt trên máy chủ.'],
    ['no_build', 'en', 'Not available for this operating system yet.'],
    ['no_manual', 'vi', 'Hướng dẫn sử dụng sắp có.'],
    ['cancelled', 'vi', 'Đã huỷ.'],
    ['busy', 'vi', 'Đang cài/gỡ món khác, đợi xong đã.'],
    ['disk', 'en', "Couldn't write the file (disk full or no permission)."],
    ['uninstall_failed', 'en', 'Uninstall failed.'],
    ['open_failed', 'vi', 'Không mở được.'],
    ['not_installed', 'en', 'Not installed.'],
    ['app_running', 'vi', 'App đang mở. Đóng app rồi bấm lại.'],
    ['install_failed:hdiutil: attach failed', 'vi', 'Cài đặt không thành công. (hdiutil: attach failed)'],
    ['install_failed:', 'en', 'Installation failed. ()'],
    [`install_failed:${long}`, 'en', `Installation failed. (${'x'.repeat(160)})`],
    [`disk:${emoji}`, 'en', `Couldn't write the file (disk full or no permission). (${'😀'.repeat(80)})`],
    ['unknown', 'vi', 'Có lỗi xảy ra.'],
    ['no_dir', 'en', 'Something went wrong.'],
    ['browser', 'en', 'Something went wrong.'],
    ['Network', 'en', 'Something went wrong.'],
    ['NETWORK:x', 'en', 'Something went wrong. (x)'],
    ['constructor', 'en', 'Something went wrong.'],
    ['', 'vi', 'Có lỗi xảy ra.'],
    ['network', 'fr', 'Không kết nối được máy chủ. Kiểm tra mạng rồi thử lại.'],
  ])('%s (%s)', (error, language, sentence) => {
    expect(hubErrorText(error, language)).toBe(sentence);
  });

  it('takes the message of an Error value', () => {
    expect(hubErrorText(new Error('busy'), 'en')).toBe('Another install is running, please wait.');
  });
});

describe('signInError', () => {
  it.each([
    ['network', 'vi', 'Không kết nối được máy chủ. Kiểm tra mạng rồi thử lại.'],
    ['network', 'en', "Can't reach the server. Check your internet and try again."],
    ['server', 'vi', 'Máy chủ đang bận, thử lại sau ít phút.'],
    ['server', 'en', 'The server is busy, please try again in a moment.'],
    ['not_configured', 'en', 'Sign-in is not configured yet.'],
    ['bad_email', 'vi', 'Email không hợp lệ.'],
    ['cooldown', 'en', 'A code was just sent. Wait about a minute before resending.'],
    ['mail_quota', 'vi', 'Hôm nay hệ thống đã gửi quá nhiều email. Hãy đăng nhập bằng Google.'],
    ['code_wrong', 'en', 'Wrong code, check your email again.'],
    ['code_expired', 'vi', 'Mã đã hết hạn, bấm gửi lại mã.'],
    ['too_many', 'en', 'Too many wrong attempts. Request a new code.'],
    ['google_failed', 'vi', 'Đăng nhập Google không thành công, thử lại nhé.'],
    ['timeout', 'en', 'Google sign-in timed out.'],
    ['browser', 'vi', 'Không mở được trình duyệt.'],
    // The whole text is the code.
    ['network:refused', 'en', 'Something went wrong, please try again.'],
    ['cannot write the account file', 'vi', 'Có lỗi xảy ra, thử lại nhé.'],
    ['Timeout', 'en', 'Something went wrong, please try again.'],
    ['toString', 'en', 'Something went wrong, please try again.'],
    ['', 'en', 'Something went wrong, please try again.'],
    ['', 'vi', 'Có lỗi xảy ra, thử lại nhé.'],
  ])('%s (%s)', (error, language, sentence) => {
    expect(signInError(error, language)).toBe(sentence);
  });
});
