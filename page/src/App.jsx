import { useEffect, useState } from 'react';
import { listen } from './bridge.js';

// The root: for now the splash, and the progress of running installs kept by product id.
export default function App() {
  const [, setProgressMap] = useState({});

  useEffect(() => {
    let stop = null;
    let gone = false;
    listen('hub-progress', (payload) => {
      if (payload && typeof payload.id === 'string') {
        setProgressMap((map) => ({ ...map, [payload.id]: payload }));
      }
    })
      .then((unlisten) => {
        if (gone) unlisten();
        else stop = unlisten;
      })
      .catch(() => {});
    return () => {
      gone = true;
      if (stop) stop();
    };
  }, []);

  return <div className="splash" />;
}
