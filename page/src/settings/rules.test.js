import { describe, expect, it } from 'vitest';
import { accountName, checkLine, sourceHint } from './rules.js';

describe('checkLine', () => {
  const release = { version: '1.3.0', rid: 7 };
  it.each([
    ['nothing to say', '', null, null],
    ['nothing to say (null state)', null, null, null],
    ['checking, no release', 'checking', null, null],
    ['checking keeps the release line', 'checking', release, ['Có bản 1.3.0.', '1.3.0 is available.']],
    ['a release found', '', release, ['Có bản 1.3.0.', '1.3.0 is available.']],
    ['latest wins over an earlier release', 'latest', release, ['Đang dùng bản mới nhất.', "You're up to date."]],
    ['latest', 'latest', null, ['Đang dùng bản mới nhất.', "You're up to date."]],
    [
      'error wins over an earlier release',
      'error',
      release,
      ['Chưa kiểm tra được (máy chủ chưa có bản Hub hoặc mất mạng).', "Couldn't check (no Hub release yet, or offline)."],
    ],
  ])('%s', (_, updateCheck, pending, line) => {
    expect(checkLine(updateCheck, pending)).toEqual(line);
  });
});

describe('sourceHint', () => {
  it.each([
    ['no product list yet', null, null],
    ['online', { source: 'online' }, null],
    ['dev', { source: 'dev' }, ['Danh mục sản phẩm: file thử nghiệm', 'Product list: test file']],
    [
      'cache',
      { source: 'cache' },
      ['Danh mục sản phẩm: bản lưu lần trước (đang ngoại tuyến)', 'Product list: saved copy (offline)'],
    ],
    ['bundled', { source: 'bundled' }, ['Danh mục sản phẩm: bản có sẵn trong app', 'Product list: built-in list']],
    ['another label', { source: 'mirror-2' }, ['Danh mục sản phẩm: mirror-2', 'Product list: mirror-2']],
    ['a label named like an object key', { source: 'toString' }, ['Danh mục sản phẩm: toString', 'Product list: toString']],
  ])('%s', (_, hubState, hint) => {
    expect(sourceHint(hubState)).toEqual(hint);
  });
});

describe('accountName', () => {
  it.each([
    ['the name', { name: 'Lan Anh', email: 'lan@example.com' }, 'Lan Anh'],
    ['no name: the e-mail before "@"', { name: '', email: 'lan.anh@example.com' }, 'lan.anh'],
    ['only the first "@" counts', { name: '', email: 'a@b@example.com' }, 'a'],
    ['missing name', { email: 'minh@example.com' }, 'minh'],
    ['an e-mail without "@"', { name: '', email: 'minh' }, 'minh'],
    ['no account', null, ''],
  ])('%s', (_, account, name) => {
    expect(accountName(account)).toBe(name);
  });
});
