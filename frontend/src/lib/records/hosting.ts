// The hosted servers' events.
import type { ServerStatus } from '../state/servers.svelte';

// From the back end: hosting::StateEvent
export interface StateEvent {
  id: string;
  status: ServerStatus | 'deleted';
  players?: string[];
  error?: string | null;
}

// From the back end: hosting::ConsoleEvent
export interface ConsoleEvent {
  id: string;
  line: string;
}

// A step of creating a server; total 0 for a step without measurable progress.
// From the back end: hosting::ProgressEvent
export interface ProgressEvent {
  id: string;
  message: string;
  done: number;
  total: number;
}

// From the back end: hosting::TemplateListing
export interface ServerTemplate {
  id: string;
  name: string;
  version: string;
  description?: string;
  mc: string;
  loader: string;
  minRamMb?: number | null;
  recommendedRamMb?: number | null;
  size?: number | null;
}

// From the back end: hosting::Prop
export interface Prop {
  key: string;
  value: string;
  // The line of an entry the server can't read (a broken "\u" escape): it then reads none of
  // the file.
  unreadableLine?: number;
}

// From the back end: hosting::Schedule
// To the back end: hosting::Schedule
export interface ScheduleFields {
  backupHours: number;
  keep: number;
  restartHour: number | null;
}

// From the back end: hosting::ExtraPort
export interface ExtraPort {
  id: string;
  name: string;
  port: number;
  protocol: 'tcp' | 'udp';
  kind?: string | null;
  tunnelId?: string | null;
  address?: string | null;
}

// From the back end: hosting::TemplateRef
export interface TemplateRef {
  id: string;
  name: string;
  version: string;
}

// From the back end: hosting::TemplateMeta
export interface TemplateMeta {
  id: string;
  name: string;
  version: string;
  description: string;
  mc: string;
  loader: string;
  java: number | null;
  minRamMb: number | null;
  recommendedRamMb: number | null;
  downloads: TemplateDownload[];
  properties: Record<string, unknown>;
}

// From the back end: hosting::TemplateDownload
export interface TemplateDownload {
  url: string;
  path: string;
  sha512: string | null;
}
