import { memo, useCallback, useLayoutEffect, useMemo, useRef } from 'react';
import ProductDrawer from '../drawer/ProductDrawer.jsx';
import { assignTones } from '../faceplates/tones.js';
import BlankUnit from './BlankUnit.jsx';
import { RackBusy } from './busy.js';
import HeaderUnit from './HeaderUnit.jsx';
import ProductUnit from './ProductUnit.jsx';
import { TABS, emptySlotCount, rackBusy, slotKeys, tabCount, updateList, visibleProducts } from './rules.js';
import './rack.css';
import './unit.css';
import './meter.css';

// A function whose identity never changes and that always calls the latest `fn`.
function useStable(fn) {
  const ref = useRef(fn);
  ref.current = fn;
  return useCallback((...args) => ref.current?.(...args), []);
}

// One listed product: its unit and, while open, its drawer. Memoised like the unit.
const Slot = memo(function Slot(props) {
  const { product, entry, language, open, actions, onUninstall, onReportBug } = props;
  return (
    <div className={open ? 'slot open' : 'slot'}>
      <ProductUnit {...props} />
      {open && (
        <ProductDrawer
          product={product}
          entry={entry}
          language={language}
          actions={actions}
          onUninstall={onUninstall}
          onReportBug={onReportBug}
        />
      )}
    </div>
  );
});

// The rack: cheeks, rails, the header unit and the column of slots. `banner` goes on top of the
// slots on every tab; `settings` replaces the listing on the settings tab.
export default function Rack({
  language, setLanguage, account, hubState, loading, loadHub, tab, setTab, progressMap,
  openDrawer, setOpenDrawer, motion, setMotion, actions, onUninstall, onReportBug, banner, settings,
}) {
  const t = (vi, en) => (language === 'en' ? en : vi);
  const products = hubState?.products;
  const map = progressMap ?? {};
  const busy = rackBusy(map);

  // Worked out again only when the tab or the product list changes, never per progress event.
  const listed = useMemo(() => visibleProducts(products, tab), [products, tab]);
  const tones = useMemo(() => assignTones(listed.map((p) => p.id)), [listed]);
  const keys = useMemo(() => slotKeys(listed), [listed]);
  const counts = useMemo(() => {
    const all = {};
    for (const key of [...TABS, 'rack']) all[key] = tabCount(products, key);
    return all;
  }, [products]);
  const updates = useMemo(() => updateList(products).map((p) => p.id), [products]);

  const toggleDrawer = useCallback((id) => setOpenDrawer((open) => (open === id ? null : id)), [setOpenDrawer]);
  const install = useStable((ids) => actions.installProducts(ids));
  const open = useStable((product) => actions.openProduct(product));
  const updateAll = useStable(() => actions.installProducts(updates));
  const refresh = useStable(() => loadHub());
  const chooseTab = useStable((value) => setTab(value));
  const chooseMotion = useStable((value) => setMotion(value));
  const chooseLanguage = useStable((value) => setLanguage(value));
  const askUninstall = useStable((product) => onUninstall(product));
  const reportBug = useStable((id) => onReportBug(id));

  // Another tab (or the settings) starts at the top of the column, before it is drawn.
  const slots = useRef(null);
  useLayoutEffect(() => {
    if (slots.current) slots.current.scrollTop = 0;
  }, [tab]);

  let listing;
  if (tab === 'settings') {
    listing = settings ?? null;
  } else if (!hubState) {
    listing = (
      <div className="empty">
        <span className="loading-ring spin" aria-hidden="true" />
        <span>{t('Đang tải danh sách sản phẩm…', 'Loading products…')}</span>
      </div>
    );
  } else {
    const blanks = emptySlotCount(tab, listed.length);
    listing = (
      <>
        {listed.map((product, i) => (
          <Slot
            key={keys[i]}
            product={product}
            entry={map[product.id]}
            tone={tones[i]}
            open={openDrawer === product.id}
            language={language}
            motion={motion}
            onToggle={toggleDrawer}
            onInstall={install}
            onOpen={open}
            actions={actions}
            onUninstall={askUninstall}
            onReportBug={reportBug}
          />
        ))}
        {Array.from({ length: blanks }, (_, i) => (
          <div className="slot" key={`empty-${i}`}>
            <BlankUnit
              emptySlot
              title={t('Ô TRỐNG', 'EMPTY SLOT')}
              subtitle={t('CÀI THÊM Ở TAB TẤT CẢ', 'ADD MORE FROM THE ALL TAB')}
            />
          </div>
        ))}
        {tab === 'soon' && (
          <div className="slot">
            <BlankUnit title={t('SẮP RA MẮT', 'COMING SOON')} subtitle={t('Ô TRỐNG CHO MÁY TIẾP THEO', 'SPACE FOR THE NEXT UNIT')} />
          </div>
        )}
        {listed.length === 0 && tab !== 'rack' && tab !== 'soon' && (
          <div className="empty">{t('Chưa có máy nào ở đây.', 'Nothing here yet.')}</div>
        )}
      </>
    );
  }

  return (
    <RackBusy.Provider value={busy}>
      <div className="rack">
        <div className="cheek left" />
        <div className="rack-inner">
          <HeaderUnit
            language={language}
            account={account}
            tab={tab}
            counts={counts}
            updateCount={updates.length}
            busy={busy}
            loading={loading}
            motion={motion}
            setTab={chooseTab}
            onUpdateAll={updateAll}
            setMotion={chooseMotion}
            onRefresh={refresh}
            setLanguage={chooseLanguage}
          />
          <main className="rack-slots" ref={slots}>
            {banner}
            {listing}
          </main>
        </div>
        <div className="cheek right" />
      </div>
    </RackBusy.Provider>
  );
}
