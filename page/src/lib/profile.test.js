import { describe, expect, it } from 'vitest';
import { EMPTY_PROFILE, allAnswered, isProfileEmpty, toggleAnswer } from './profile.js';

describe('profile answers', () => {
  it('a click chooses, a second click on the chosen chip clears', () => {
    const chosen = toggleAnswer(EMPTY_PROFILE, 'job', 'Khác');
    expect(chosen).toEqual({ job: 'Khác', source: '', studio_clients: '' });
    expect(toggleAnswer(chosen, 'job', 'Nhạc công').job).toBe('Nhạc công');
    expect(toggleAnswer(chosen, 'job', 'Khác')).toEqual(EMPTY_PROFILE);
  });

  it.each([
    [EMPTY_PROFILE, true, false],
    [{ job: 'Khác', source: '', studio_clients: '' }, false, false],
    [{ job: 'Khác', source: 'Google', studio_clients: 'Không' }, false, true],
  ])('%j: empty %s, all answered %s', (profile, empty, all) => {
    expect(isProfileEmpty(profile)).toBe(empty);
    expect(allAnswered(profile)).toBe(all);
  });
});
