import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { invoke, listen } from './bridge.js';
import { createHubOrder, loadWith, rescanWith } from './drawer/actions.js';
import { createProgressFeed } from './drawer/progressFeed.js';
import { avatarLetter, pick as pickPair, pickText as pickCatalogText } from './lib/text.js';
import { errorText, hubErrorText as hubErrorSentence } from './lib/errors.js';
import { EMPTY_PROFILE, isProfileEmpty } from './lib/profile.js';
import {
  LANG_KEY,
  MOTION_KEY,
  PROFILE_PENDING_KEY,
  pageStorage,
  profileJson,
  readPendingProfile,
  readStartup,
  remove,
  write,
} from './lib/storage.js';
import { showToastWith } from './lib/toast.js';
import MainScreen from './MainScreen.jsx';
import { findHubUpdate } from './settings/update.js';
import SignInScreen from './signin/SignInScreen.jsx';
import WelcomeScreen from './signin/WelcomeScreen.jsx';

const NOT_KNOWN = undefined;

// The root: every piece of state that more than one screen needs, the start-up, and the screens.
export default function App() {
  const storage = useMemo(pageStorage, []);
  const [boot] = useState(() => readStartup(storage));

  const [language, setLanguage] = useState(boot.language);
  const [currentAccount, setCurrentAccount] = useState(NOT_KNOWN);
  const [hubState, setHubState] = useState(null);
  const [loading, setLoading] = useState(false);
  const [tab, setTab] = useState('all');
  const [progressMap, setProgressMap] = useState({});
  const [openDrawer, setOpenDrawer] = useState(null);
  const [toast, setToast] = useState(null);
  const [bugTarget, setBugTarget] = useState(null);
  const [uninstallCandidate, setUninstallCandidate] = useState(null);
  const [pendingUpdate, setPendingUpdate] = useState(null);
  const [updating, setUpdating] = useState(false);
  const [updateCheck, setUpdateCheck] = useState('');
  const [firstRun, setFirstRun] = useState(boot.firstRun);
  const [profile, setProfile] = useState(EMPTY_PROFILE);
  const [motion, setMotion] = useState(boot.motion);

  // Callbacks started long ago read the language of the moment they finish.
  const languageRef = useRef(language);
  languageRef.current = language;
  // The root's state of this moment, for answers that arrive after the screen that asked has gone.
  const current = useRef(null);
  current.current = { language, hubState };

  // The product state's answers (load and rescans) are applied in the order their requests started,
  // so a load asked for before an install never replaces the rescan after it; what such a load
  // fetched reaches the rack through one more rescan (loadWith).
  const [hubOrder] = useState(createHubOrder);

  // "hub-progress" into `progressMap`. The rescan after an install the page did not ask for is
  // skipped while there is no product state (before the first load, signed out): a load scans anyway.
  const [progressFeed] = useState(() =>
    createProgressFeed({
      setProgressMap,
      rescan: () => {
        if (!current.current.hubState) return null;
        return rescanWith({ invoke, getState: () => current.current, setHubState, order: hubOrder });
      },
    }),
  );

  const pick = useCallback((vi, en) => pickPair(language, vi, en), [language]);
  const pickText = useCallback((text) => pickCatalogText(language, text), [language]);
  const hubErrorText = useCallback((err) => hubErrorSentence(err, languageRef.current), []);
  // For texts made when an answer arrives: the language of that moment, not of the draw that asked.
  const currentLanguage = useCallback(() => languageRef.current, []);

  const showToast = useCallback((text, bad = false) => showToastWith(setToast, text, bad), []);
  const clearToast = useCallback(() => setToast(null), []);

  const loadHub = useCallback(() => {
    setLoading(true);
    return loadWith({ invoke, setHubState, order: hubOrder })
      .catch((err) => showToastWith(setToast, hubErrorSentence(err, languageRef.current), true))
      .finally(() => setLoading(false));
  }, [hubOrder]);

  const sendProfile = useCallback(
    (answers) => {
      if (isProfileEmpty(answers)) return;
      write(storage, PROFILE_PENDING_KEY, profileJson(answers));
      invoke('account_profile', {
        job: answers.job ?? '',
        source: answers.source ?? '',
        studioClients: answers.studio_clients ?? '',
        lang: languageRef.current,
      }).then(
        () => remove(storage, PROFILE_PENDING_KEY),
        () => {},
      );
    },
    [storage],
  );

  // An account became known: the session check, the product list and the update check, at once.
  const accountKnown = useCallback(
    (account) => {
      setCurrentAccount(account);
      invoke('account_ping').catch((err) => {
        if (errorText(err) === 'signed_out') setCurrentAccount(null);
      });
      loadHub();
      findHubUpdate().then(
        (release) => {
          if (release) setPendingUpdate(release);
        },
        () => {},
      );
    },
    [loadHub],
  );

  const profileRef = useRef(profile);
  profileRef.current = profile;
  const finishFirstRun = useCallback(() => {
    setFirstRun(false);
    sendProfile(profileRef.current);
  }, [sendProfile]);

  const firstRunRef = useRef(firstRun);
  firstRunRef.current = firstRun;
  const onLoggedIn = useCallback(
    (account) => {
      accountKnown(account);
      if (firstRunRef.current) finishFirstRun();
    },
    [accountKnown, finishFirstRun],
  );

  const signOut = useCallback(async () => {
    await invoke('account_logout').catch(() => {});
    setCurrentAccount(null);
    setTab('all');
    setOpenDrawer(null);
    setHubState(null);
  }, []);

  // Start, in this order: (a) the language, (b) motion, (c) the stored account, (d) progress events.
  useEffect(() => {
    if (!firstRun) write(storage, LANG_KEY, language);
  }, [storage, firstRun, language]);

  useEffect(() => {
    write(storage, MOTION_KEY, motion ? 'on' : 'off');
  }, [storage, motion]);

  useEffect(() => {
    invoke('account_load').then(
      (account) => {
        if (!account) {
          setCurrentAccount(null);
          return;
        }
        const pending = readPendingProfile(storage);
        if (pending.drop) remove(storage, PROFILE_PENDING_KEY);
        else if (pending.answers) sendProfile(pending.answers);
        accountKnown(account);
      },
      () => setCurrentAccount(null),
    );

    let stop = null;
    let gone = false;
    listen('hub-progress', progressFeed.receive)
      .then((unlisten) => {
        if (gone) unlisten();
        else stop = unlisten;
      })
      .catch(() => {});
    // The subscription lasts as long as the page: ended when the page goes away.
    const end = () => {
      gone = true;
      if (stop) stop();
    };
    window.addEventListener('pagehide', end);
    return () => {
      window.removeEventListener('pagehide', end);
      end();
    };
    // Once per page: the start-up sequence.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  if (currentAccount === NOT_KNOWN) return <div className="splash" />;

  if (currentAccount === null) {
    return (
      <div className="login-wrap">
        <SignInScreen
          language={language}
          onLanguage={setLanguage}
          firstRun={firstRun}
          profile={profile}
          onProfile={setProfile}
          onLoggedIn={onLoggedIn}
        />
      </div>
    );
  }

  if (firstRun) {
    return (
      <div className="login-wrap">
        <WelcomeScreen
          language={language}
          onLanguage={setLanguage}
          account={currentAccount}
          profile={profile}
          onProfile={setProfile}
          onContinue={finishFirstRun}
          onSignOut={signOut}
        />
      </div>
    );
  }

  const hub = {
    // state
    language,
    currentAccount,
    avatarLetter: avatarLetter(currentAccount),
    hubState,
    loading,
    tab,
    progressMap,
    openDrawer,
    toast,
    bugTarget,
    uninstallCandidate,
    pendingUpdate,
    updating,
    updateCheck,
    firstRun,
    profile,
    motion,
    // setters
    setLanguage,
    setHubState,
    hubOrder,
    setTab,
    setProgressMap,
    claimProgress: progressFeed.claim,
    setOpenDrawer,
    setBugTarget,
    setUninstallCandidate,
    setPendingUpdate,
    setUpdating,
    setUpdateCheck,
    setProfile,
    setMotion,
    // operations
    pick,
    pickText,
    showToast,
    clearToast,
    loadHub,
    signOut,
    hubErrorText,
    currentLanguage,
    current,
  };
  return <MainScreen hub={hub} />;
}
