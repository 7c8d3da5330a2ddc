import { memo } from 'react';
import { METER_SEGMENTS, meterClass, meterLit, segmentTone } from './rules.js';

const SEGMENTS = Array.from({ length: METER_SEGMENTS }, (_, i) => segmentTone(i));

// The segmented meter along the bottom edge of a unit while its product has a running entry.
function ProgressMeter({ entry }) {
  const lit = meterLit(entry);
  return (
    <div className={meterClass(entry)} aria-hidden="true">
      {SEGMENTS.map((tone, i) => (
        <i key={i} className={i < lit ? `${tone} on` : tone} />
      ))}
    </div>
  );
}

export default memo(ProgressMeter);
