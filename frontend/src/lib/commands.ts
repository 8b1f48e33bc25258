// The page's vocabulary of back-end requests: tables of named command operations and of event
// subscriptions, all going through callCommand and listenEvent.
//
// A command is declared once, in the back end, and the page's side is generated from it:
// 1. Where its module registers it, the back end declares the op the page calls it by, its keys
//    with their types in the order the handler reads them, and a handler that takes their values
//    and returns the answer itself (a record, list, optional, text, number or flag; void
//    answers null):
//        const commands::Arg<std::string> MC{"mc"};              // must be sent
//        const commands::Opt<std::string> FOLDER{"folder"};      // may be left out or null
//        table.task("world_open", commands::page::instance_api("worldOpen"), MC, FOLDER, world_open);
//    An Or{key, value} is what the op sends when its caller leaves that argument out; a record
//    answered or sent has FIELDS in its module's header. A module's commands are registered
//    with `const commands::Registration REG_<FILE>(register_commands);`. An event is declared
//    beside the commands the same way (shell/events.hpp).
// 2. `cmake --build build --target quarven_page_tables` writes lib/generated/ from the build's
//    list: the op (`worldOpen: (mc: string, folder?: string | null) => ...`), the interface of
//    each record (lib/generated/records/<namespace>.ts), the events and the failure codes.
//    Commit them with the declaration: the committed list is the one list of the commands, which
//    the back end's commands test holds its table to both ways; pageTables.test.ts fails while
//    the files are stale, and the page's type check then fails at every caller the change
//    concerns.
// Only what the page does to an answer is written here: the ops below that reshape theirs.
// `unknown` is only for JSON the launcher passes on unread from a service.
import { normalizeFriendLists } from './community/friendLists';
import { normalizeCosmetics } from './community/cosmetics';
import * as generated from './generated/tables';

export const api = {
  ...generated.api,
  listVersions: async () => {
    const answer = await generated.api.listVersions();
    return { ...answer, instances: answer?.instances ?? [] };
  },
  getInstance: async (mc: string) => {
    const a = (await generated.api.getInstance(mc)) ?? {};
    return {
      ...a,
      optimizations: a.optimizations ?? null,
      shaders: a.shaders ?? [],
      resourcePacks: a.resourcePacks ?? [],
      mods: a.mods ?? [],
    };
  },
  extras: async (mc: string) => {
    const answer = await generated.api.extras(mc);
    return { mods: answer?.mods ?? [], shaders: answer?.shaders ?? [], resourcePacks: answer?.resourcePacks ?? [] };
  },
};

export const socialApi = {
  ...generated.socialApi,
  friendsSync: async () => normalizeFriendLists(await generated.socialApi.friendsSync()),
  friendsInviteDismiss: async (from: string) => normalizeFriendLists(await generated.socialApi.friendsInviteDismiss(from)),
  friendsRespond: async (action: string, other: string) => normalizeFriendLists(await generated.socialApi.friendsRespond(action, other)),
  cosmeticsGet: async () => normalizeCosmetics(await generated.socialApi.cosmeticsGet()),
};

export const { instanceApi, webAccountApi, hostingApi, events, instanceEvents, hostingEvents } = generated;
