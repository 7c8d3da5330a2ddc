// The optional profile questions; each answer is kept as the Vietnamese text of its option.

export const EMPTY_PROFILE = Object.freeze({ job: '', source: '', studio_clients: '' });

export const PROFILE_GROUPS = [
  {
    key: 'job',
    question: ['Bạn làm nghề gì?', 'What do you do?'],
    options: [
      ['Kỹ sư mix/master', 'Mix/master engineer'],
      ['Producer/beatmaker', 'Producer/beatmaker'],
      ['Ca sĩ/rapper', 'Singer/rapper'],
      ['Nhạc công', 'Musician'],
      ['Làm content/stream', 'Content creator/streamer'],
      ['Chơi cho vui', 'Just for fun'],
      ['Khác', 'Other'],
    ],
  },
  {
    key: 'source',
    question: ['Bạn biết KVO từ đâu?', 'How did you hear about KVO?'],
    options: [
      ['YouTube', 'YouTube'],
      ['Facebook', 'Facebook'],
      ['TikTok', 'TikTok'],
      ['Bạn bè giới thiệu', 'A friend'],
      ['Google', 'Google'],
      ['Lớp học/khoá học', 'A class/course'],
      ['Khác', 'Other'],
    ],
  },
  {
    key: 'studio_clients',
    question: ['Bạn có nhận thu/mix cho khách không?', 'Do you record or mix for clients?'],
    options: [
      ['Không', 'No'],
      ['Có, dưới 20 khách/tháng', 'Yes, under 20 clients a month'],
      ['Có, 20–100 khách/tháng', 'Yes, 20–100 clients a month'],
      ['Có, trên 100 khách/tháng', 'Yes, over 100 clients a month'],
    ],
  },
];

// A click on a chip: its Vietnamese text becomes the answer, or clears it when it already is.
export function toggleAnswer(profile, key, vi) {
  return { ...profile, [key]: profile[key] === vi ? '' : vi };
}

export function allAnswered(profile) {
  return PROFILE_GROUPS.every(({ key }) => profile[key] !== '');
}

export function isProfileEmpty(profile) {
  return PROFILE_GROUPS.every(({ key }) => !profile[key]);
}
