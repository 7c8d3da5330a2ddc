import { describe, expect, it } from 'vitest';
import { editCode, isCodeComplete, isValidEmail, sanitizeCode } from './signin.js';

describe('isValidEmail', () => {
  it.each([
    ['lan@example.com', true],
    ['  lan@example.com \t', true],
    ['lan@example.co.uk', true],
    ['lan@mail.example.c.d', true], // the last part may hold dots
    ['lan@example.c', false],
    ['lan@example', false],
    ['la n@example.com', false],
    ['lan@exa mple.com', false],
    ['lan@@example.com', false],
    ['@example.com', false],
    ['lan@.com', false],
    ['', false],
    ['   ', false],
  ])('%j -> %s', (email, valid) => {
    expect(isValidEmail(email)).toBe(valid);
  });
});

describe('the code field', () => {
  it.each([
    ['123456', '123456'],
    ['12a3-4 5', '12345'],
    ['1234567', '123456'],
    ['abc', ''],
    ['١٢٣', ''], // other digits are not 0-9
    [' 9 8 7 6 5 4 3', '987654'],
  ])('%j keeps %j', (typed, kept) => {
    expect(sanitizeCode(typed)).toBe(kept);
  });

  // previous code, field text after the edit, typed (a single character) or not (paste, drop, fill)
  it.each([
    ['', '123 456', false, '123456'],
    ['', 'code: 654 321, valid 10 min', false, '654321'],
    ['12', '12345678', false, '123456'],
    ['123456', '1234567', true, '123456'],
    ['123456', '7123456', true, '123456'],
    ['123456', '123456a', true, '123456'],
    ['12345', '123456', true, '123456'],
    ['123456', '5', true, '5'],
    ['123', '12x3', true, '123'],
  ])('after %j, the field %j (typed: %s) leaves %j', (previous, text, typed, kept) => {
    expect(editCode(previous, text, typed)).toBe(kept);
  });

  it.each([
    ['123456', true],
    ['12345', false],
    ['', false],
  ])('%j complete: %s', (code, complete) => {
    expect(isCodeComplete(code)).toBe(complete);
  });
});
