import { describe, expect, it } from 'vitest';
import { NAME_LIMIT, avatarLetter, pick, pickText, shortName } from './text.js';

describe('pick and pickText', () => {
  it.each([
    ['vi', 'Xin chào'],
    ['en', 'Hello'],
    ['fr', 'Xin chào'],
  ])('pick in %s', (language, text) => {
    expect(pick(language, 'Xin chào', 'Hello')).toBe(text);
  });

  it.each([
    ['en', { vi: 'A', en: 'B' }, 'B'],
    ['en', { vi: 'A', en: '' }, 'A'],
    ['vi', { vi: 'A', en: 'B' }, 'A'],
    ['vi', { vi: '', en: 'B' }, 'B'],
    ['vi', { vi: '', en: '' }, ''],
    ['vi', null, ''],
  ])('pickText in %s of %j', (language, text, shown) => {
    expect(pickText(language, text)).toBe(shown);
  });
});

describe('avatarLetter', () => {
  it.each([
    [{ email: 'lan@example.com', name: 'minh' }, 'M'],
    [{ email: 'lan@example.com', name: '' }, 'L'],
    [{ email: 'lan@example.com' }, 'L'],
    [{ email: 'ánh@example.com', name: '' }, 'Á'],
    [{ email: 'x@example.com', name: 'đức' }, 'Đ'],
    [{ email: 'x@example.com', name: '😀 Lan' }, '😀'],
    [null, ''],
  ])('%j -> %s', (account, letter) => {
    expect(avatarLetter(account)).toBe(letter);
  });
});

describe('shortName', () => {
  const long = 'N'.repeat(2000);
  it.each([
    ['KVO Glimra', 'KVO Glimra'],
    ['', ''],
    [undefined, ''],
    ['A'.repeat(NAME_LIMIT), 'A'.repeat(NAME_LIMIT)],
    ['A'.repeat(NAME_LIMIT + 1), `${'A'.repeat(NAME_LIMIT)}…`],
    [long, `${'N'.repeat(NAME_LIMIT)}…`],
    // Counted and cut by code points: a pair of surrogates is never split.
    ['😀'.repeat(NAME_LIMIT), '😀'.repeat(NAME_LIMIT)],
    ['😀'.repeat(NAME_LIMIT + 1), `${'😀'.repeat(NAME_LIMIT)}…`],
  ])('%#', (name, shown) => {
    expect(shortName(name)).toBe(shown);
  });
});
