// Texts and choices of the settings panel, as [Vietnamese, English] pairs.

export const CHECKING = 'checking';
export const LATEST = 'latest';
export const CHECK_ERROR = 'error';

// The line under the version: a check result first, then a release found earlier.
export function checkLine(updateCheck, pendingUpdate) {
  if (updateCheck === LATEST) return ['Đang dùng bản mới nhất.', "You're up to date."];
  if (updateCheck === CHECK_ERROR) {
    return [
      'Chưa kiểm tra được (máy chủ chưa có bản Hub hoặc mất mạng).',
      "Couldn't check (no Hub release yet, or offline).",
    ];
  }
  if (pendingUpdate) {
    const version = String(pendingUpdate.version ?? '');
    return [`Có bản ${version}.`, `${version} is available.`];
  }
  return null;
}

const SOURCE_HINTS = {
  dev: ['file thử nghiệm', 'test file'],
  cache: ['bản lưu lần trước (đang ngoại tuyến)', 'saved copy (offline)'],
  bundled: ['bản có sẵn trong app', 'built-in list'],
};

// The catalog source line, or null when there is none (no product list yet, or the online one).
export function sourceHint(hubState) {
  if (!hubState || hubState.source === 'online') return null;
  const source = hubState.source == null ? '' : String(hubState.source);
  const [vi, en] = Object.hasOwn(SOURCE_HINTS, source) ? SOURCE_HINTS[source] : [source, source];
  return [`Danh mục sản phẩm: ${vi}`, `Product list: ${en}`];
}

// The account's name, or the part of its e-mail before the first "@" when it has none.
export function accountName(account) {
  if (!account) return '';
  if (account.name) return account.name;
  const email = account.email ?? '';
  const at = email.indexOf('@');
  return at < 0 ? email : email.slice(0, at);
}

// The link buttons in their order; the website's label is the maker's domain (a build setting).
export const LINK_KEYS = ['website', 'facebook_group', 'privacy'];
export const LINK_LABELS = {
  facebook_group: ['Nhóm cộng đồng', 'Community group'],
  privacy: ['Quyền riêng tư', 'Privacy'],
};

export const UPDATE_FAILED = ['Không cập nhật được KVO Hub, thử lại sau.', "Couldn't update KVO Hub, try again later."];
