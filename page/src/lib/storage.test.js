import { describe, expect, it } from 'vitest';
import { readPendingProfile, readStartup } from './storage.js';

function storageOf(values) {
  const map = new Map(Object.entries(values));
  return {
    getItem: (key) => (map.has(key) ? map.get(key) : null),
    setItem: (key, value) => map.set(key, String(value)),
    removeItem: (key) => map.delete(key),
  };
}

describe('readStartup', () => {
  it.each([
    [{}, { language: 'vi', firstRun: true, motion: true }],
    [{ 'kvo-hub-lang': '' }, { language: 'vi', firstRun: true, motion: true }],
    [{ 'kvo-hub-lang': 'en' }, { language: 'en', firstRun: false, motion: true }],
    [{ 'kvo-hub-lang': 'vi' }, { language: 'vi', firstRun: false, motion: true }],
    [{ 'kvo-hub-lang': 'fr' }, { language: 'vi', firstRun: false, motion: true }],
    [{ 'kvo-hub-lang': 'EN' }, { language: 'vi', firstRun: false, motion: true }],
    [{ 'kvo-hub-motion': 'off' }, { language: 'vi', firstRun: true, motion: false }],
    [{ 'kvo-hub-motion': 'on' }, { language: 'vi', firstRun: true, motion: true }],
    [{ 'kvo-hub-motion': 'OFF' }, { language: 'vi', firstRun: true, motion: true }],
  ])('%j', (stored, state) => {
    expect(readStartup(storageOf(stored))).toEqual(state);
  });

  it('runs with a storage that throws', () => {
    const broken = {
      getItem() {
        throw new Error('denied');
      },
    };
    expect(readStartup(broken)).toEqual({ language: 'vi', firstRun: true, motion: true });
  });
});

describe('readPendingProfile', () => {
  const full = { job: 'Khác', source: 'YouTube', studio_clients: 'Không' };
  it.each([
    [undefined, {}],
    ['', {}],
    [JSON.stringify(full), { answers: full }],
    ['{"job":"Khác"}', { answers: { job: 'Khác', source: '', studio_clients: '' } }],
    ['{}', { answers: { job: '', source: '', studio_clients: '' } }],
    ['{"job":"Khác","extra":1}', { answers: { job: 'Khác', source: '', studio_clients: '' } }],
    ['not json', { drop: true }],
    ['{"job":', { drop: true }],
    ['null', { drop: true }],
    ['5', { drop: true }],
    ['"text"', { drop: true }],
    ['[]', { drop: true }],
    ['{"job":5}', { drop: true }],
    ['{"source":null}', { drop: true }],
    ['{"studio_clients":[]}', { drop: true }],
    ['{"job":{}}', { drop: true }],
  ])('%j', (stored, result) => {
    const values = stored === undefined ? {} : { 'kvo-hub-profile-pending': stored };
    expect(readPendingProfile(storageOf(values))).toEqual(result);
  });
});
