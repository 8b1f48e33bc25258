// The end-to-end build's window into the page: its link, its page-wide records and their
// operations, and probe screens for pages that have none yet.
import { mount, unmount } from 'svelte';
import { callCommand, errorText, listenEvent } from '../backend';
import { avatarUrls, cutHead, defaultHead, playerHead, skinHead } from '../heads';
import { activeLanguage, setLanguage, tables, tr } from '../i18n.svelte';
import { motionReduced, MotionState, setReduceMotion } from '../motion.svelte';
import { pageStoreSent, storeGet, storeSet } from '../pageStore';
import { dialogOf, hasScreen, PAGES, registerScreen } from '../pages';
import { AppState } from '../state/app.svelte';
import * as appearance from '../state/appearance.svelte';
import { checkConnection, ConnectionState } from '../state/connection.svelte';
import { LaunchEta } from '../state/eta.svelte';
import * as game from '../state/game.svelte';
import * as modTest from '../state/modTest.svelte';
import * as nav from '../state/nav.svelte';
import * as session from '../state/session.svelte';
import * as tour from '../state/tour.svelte';
import { dismissToast, toast, toasts } from '../state/toasts.svelte';
import { iconPaths } from '../../components/iconPaths';
import ProbeScreen from './ProbeScreen.svelte';
import { probeMounts } from './probes.svelte';
import { drawKillEffect, effectCycle, killEffectDrawers, stillTimeOf } from '../pictures/killEffects';
import { drawHudPreview, hudPreviewUrl } from '../hud/hudPreview';
import { capeFramesOf, capeTextureOf, spriteOf } from '../pictures/pictures';
import * as notifications from '../state/notifications.svelte';
import { PresenceState } from '../state/presence.svelte';
import * as chat from '../state/chat.svelte';
import * as setup from '../state/setup.svelte';
import * as store from '../state/store.svelte';
import * as update from '../state/update.svelte';
import { PackJob, startPackJob } from '../state/packJob.svelte';
import PictureShowcase from './PictureShowcase.svelte';
import { modules3d } from '../viewer3d';
import type { PreviewProps } from './previewProps';

// Shows the picture sheet over the page; the answer takes it away again.
function showPictures(part: 'effects' | 'pictures'): () => void {
  const shown = mount(PictureShowcase, { target: document.body, props: { part } });
  return () => void unmount(shown);
}

// Shows the sheet of 3D models of the given kinds; the 3D module loads only now, as the preview
// loads it. The answer takes the sheet away again.
async function showModels(kinds?: string[]): Promise<() => void> {
  const { default: ModelShowcase } = await import('./ModelShowcase.svelte');
  const shown = mount(ModelShowcase, { target: document.body, props: { kinds } });
  return () => void unmount(shown);
}

// Mounts one 3D preview on its stage; the answer changes its props and takes it away again.
// The preview loads the 3D modules itself, as it does on the pages that use it.
async function showPreview(props: PreviewProps): Promise<{ update(change: PreviewProps): void; close(): void }> {
  const [{ default: PreviewHarness }, { liveProps }] = await Promise.all([
    import('./PreviewHarness.svelte'),
    import('./liveProps.svelte'),
  ]);
  const live = liveProps<PreviewProps>({ ...props });
  const shown = mount(PreviewHarness, { target: document.body, props: { props: live } });
  return { update: (change) => void Object.assign(live, change), close: () => void unmount(shown) };
}

// Where the real viewer puts the head and the body of its player model, in the wrapper's space.
async function viewerFrames(): Promise<{ head: number[]; body: number[] }> {
  const { createViewer } = await modules3d.viewer();
  const viewer = createViewer(document.createElement('canvas'), 64, 64, 0.7, 45);
  try {
    viewer.playerWrapper.rotation.y = 0;
    const at = (part: { updateWorldMatrix(a: boolean, b: boolean): void; matrixWorld: { elements: number[] } }) => {
      part.updateWorldMatrix(true, false);
      return part.matrixWorld.elements.slice(12, 15);
    };
    return { head: at(viewer.playerObject.skin.head as never), body: at(viewer.playerObject.skin.body as never) };
  } finally {
    viewer.dispose();
  }
}

// Mounts the dialog of a slot over the page, as the page that opens it will, so a test reaches
// it before that page exists; its onclose takes it away again.
function showDialog(slot: string, props: Record<string, unknown> = {}): void {
  const dialog = dialogOf(slot);
  if (!dialog) throw new Error(`no dialog in slot ${slot}`);
  const shown = mount(dialog, { target: document.body, props: { ...props, onclose: () => void unmount(shown) } });
}

// Opens the instance settings of mc as the mods page will.
const openInstanceSettings = (mc: string) => showDialog('instanceSettings', { mc });

export function installTestHook(): void {
  for (const p of PAGES) if (!hasScreen(p.id)) registerScreen(p.id, ProbeScreen);
  Object.assign(window, {
    __quarvenTest: {
      callCommand,
      listenEvent,
      pageStoreSent,
      storeGet,
      storeSet,
      errorText,
      tr,
      tables,
      activeLanguage,
      setLanguage,
      ConnectionState,
      checkConnection,
      toasts,
      toast,
      dismissToast,
      MotionState,
      motionReduced,
      setReduceMotion,
      AppState,
      ...appearance,
      iconPaths,
      LaunchEta,
      ...game,
      ...modTest,
      ...nav,
      ...session,
      ...tour,
      avatarUrls,
      cutHead,
      defaultHead,
      playerHead,
      skinHead,
      probeMounts,
      drawKillEffect,
      drawHudPreview,
      hudPreviewUrl,
      effectCycle,
      killEffectIds: Object.keys(killEffectDrawers),
      stillTimeOf,
      capeFramesOf,
      capeTextureOf,
      spriteOf,
      showPictures,
      showModels,
      ...chat,
      ...notifications,
      markChatRead: chat.markRead,
      ...setup,
      ...store,
      openInstanceSettings,
      showDialog,
      showPreview,
      viewerFrames,
      update,
      PackJob,
      startPackJob,
      PresenceState,
    },
  });
}
