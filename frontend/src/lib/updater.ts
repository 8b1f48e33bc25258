// The shell's self-updater as the page sees it: a check gives an offer the shell holds under an
// id, and the page can only ask for that offer to be downloaded, installed or let go. The page
// never names an address or a path; the signature check and the install are the shell's.
import { callCommand, insideShell, listenEvent } from './backend';
import type { UpdateOffer as Offer } from './generated/records/shell';

export type DownloadEvent =
  | { event: 'Started'; data?: { contentLength?: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' };

export type DownloadProgress = (event: DownloadEvent) => void;

export interface UpdateOffer {
  id: number;
  version: string;
  date: string;
  body: string;
  // Missing where the shell can only download and install in one step.
  download?: (onEvent: DownloadProgress) => Promise<void>;
  install?: () => Promise<void>;
  downloadAndInstall: (onEvent: DownloadProgress) => Promise<void>;
  close: () => Promise<void>;
}

// Each download reports under an event name of its own, so an old download's late events never
// reach a new one.
let downloads = 0;

async function withProgress(command: string, rid: number, onEvent: DownloadProgress): Promise<void> {
  downloads += 1;
  const name = `updater://download-${rid}-${downloads}`;
  const stop = await listenEvent<DownloadEvent>(name, onEvent);
  try {
    await callCommand(command, { rid, onEvent: name });
  } finally {
    stop();
  }
}

function offerOf(answer: Offer): UpdateOffer {
  const rid = Number(answer.id);
  return {
    id: rid,
    version: String(answer.version ?? ''),
    date: String(answer.date ?? ''),
    body: String(answer.body ?? ''),
    download: (onEvent) => withProgress('plugin:updater|download', rid, onEvent),
    install: async () => void (await callCommand<null>('plugin:updater|install', { rid })),
    downloadAndInstall: (onEvent) => withProgress('plugin:updater|download_and_install', rid, onEvent),
    close: async () => void (await callCommand<null>('plugin:resources|close', { rid })),
  };
}

// The feed's offer, or null when there is none. Outside the shell there is no updater.
export async function checkUpdate(): Promise<UpdateOffer | null> {
  if (!insideShell) return null;
  const answer = await callCommand<Offer | null>('plugin:updater|check');
  return answer && typeof answer === 'object' ? offerOf(answer) : null;
}

export async function appVersion(): Promise<string> {
  return String(await callCommand<string>('plugin:app|version'));
}

export async function restartProcess(): Promise<void> {
  await callCommand<null>('plugin:process|restart');
}
