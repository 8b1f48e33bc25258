// The English texts: the reference table and the fallback of every other language. Each
// screen adds its own keys here.
import type { Table } from '../i18n-core';

export const en: Table = {
  'api.unknownError': 'Something went wrong. Please try again.',
  'api.notReady': "The launcher backend isn't ready for this yet ({cmd}).",
  'api.noBackend': "The launcher backend isn't running. Open Quarven Launcher itself instead of a browser.",
  'api.websiteInside': 'Quarven website pages open inside the launcher.',
  'api.linkFailed': "Couldn't open the link: {error}",
  'api.pickerFailed': "Couldn't open the file picker: {error}",
  'api.pickerBrowser': 'Picking a file only works in Quarven Launcher itself.',
  'api.cloudFromGame': 'Saved from Quarven in game.',
  'api.cloudFromWebsite': 'Saved on the Quarven website.',

  'common.cancel': 'Cancel',
  'common.close': 'Close',
  'common.save': 'Save',
  'common.saved': 'Saved.',
  'common.tryAgain': 'Try again',
  'common.back': 'Back',
  'common.next': 'Next',
  'common.done': 'Done',
  'common.delete': 'Delete',
  'common.remove': 'Remove',
  'common.open': 'Open',
  'common.openFolder': 'Open folder',
  'common.copy': 'Copy',
  'common.copied': 'Copied',
  'common.refresh': 'Refresh',
  'common.install': 'Install',
  'common.play': 'Play',
  'common.add': 'Add',
  'common.apply': 'Apply',
  'common.skip': 'Skip',
  'common.none': 'None',
  'common.dismiss': 'Dismiss',
  'common.couldntOpenFolder': "Couldn't open the folder",
};
