// Which cosmetic pictures the page carries. scripts/pictures.mjs reads the lists below to draw
// the image files, so each stays a plain `export const name = [...]` of quoted ids.

export const capeIds = [
  'amethyst', 'quarven', 'aurora', 'blood_moon', 'champion', 'cherry_grove', 'clock', 'clutch', 'collector', 'comeback',
  'creeper', 'crystal', 'crystal_king', 'diamond', 'dragon', 'duelist', 'ember', 'emerald', 'enderman', 'fresh_start',
  'frost', 'galaxy', 'globetrotter', 'grinder', 'haunted', 'ironclad', 'kingslayer', 'lava', 'love_letter', 'mace',
  'monthly_regular', 'netherite', 'obsidian', 'ocean', 'owner', 'phoenix', 'pulse', 'rainbow', 'sakura', 'silver_skull',
  'streak_flame', 'sunset', 'supporter_cape', 'tester', 'thunder', 'totem', 'totem_breaker', 'veteran', 'vip_cape', 'void',
  'warden', 'warlord', 'winter_lights',
] as const;

export const animatedCapeIds = [
  'galaxy', 'lava', 'rainbow', 'aurora', 'warden', 'cherry_grove', 'clock', 'streak_flame', 'clutch', 'winter_lights',
  'pulse', 'obsidian', 'amethyst',
] as const;

export const frameCount = 16;

export const hatModelIds = [
  'antlers', 'bandage', 'bandana', 'beanie', 'birthday_hat', 'bunny_ears', 'cat_ears', 'chef_hat', 'combo_king',
  'creator_beret', 'crown', 'devil_horns', 'elf_hat', 'first_blood', 'floating_crown', 'focus_headband', 'golden_reaper',
  'halo_crown', 'headphones', 'heart_crown', 'jester_hat', 'laurel_wreath', 'og_top_hat', 'party_hat_deluxe',
  'pirate_hat', 'pumpkin_head', 'samurai_helmet', 'santa_hat', 'scarecrow_hat', 'sun_hat', 'supporter_hat',
  'viking_helmet', 'vip_hat', 'war_helm', 'winter_scarf', 'witch_hat', 'wizard_hat',
] as const;

export const accessoryModelIds = [
  'ambassador_badge', 'beach_ball', 'bronze_sword', 'cloud_trail', 'completionist_halo', 'daily_player', 'ember_wings',
  'ender_wings', 'first_week_badge', 'friendship', 'ghost_aura', 'halo', 'linked_badge', 'lucky_clover',
  'orbiting_crystals', 'popularity_stars', 'rune_circle', 'snowfall', 'supporter_accessory', 'totem_orbit', 'untouchable',
  'vip_accessory', 'wings',
] as const;

export const petModelIds = [
  'allay', 'axolotl', 'baby_dragon', 'baby_wither', 'bat', 'bee', 'crab', 'creeper_buddy', 'fox_spirit', 'ghast',
  'golden_bee', 'love_bird', 'mini_golem', 'night_owl', 'owl', 'phantom', 'pumpkin_lantern', 'reindeer', 'slime', 'vip_pet',
] as const;

// The 80 items with a 3D model, by slot.
export const modelItemIds = { hat: hatModelIds, accessory: accessoryModelIds, pet: petModelIds } as const;

// Kill effects with a sprite; the other six are drawn live.
export const spriteKillEffectIds = [
  'lightning', 'firework', 'soul_fire', 'totem_burst', 'ender_poof', 'confetti', 'shockwave', 'meteor', 'sculk_burst',
  'cherry_petals', 'present_pop', 'splash', 'heart_burst', 'gold_rush', 'ink_burst', 'supernova',
] as const;

export const liveKillEffectIds = ['vip_kill_effect', 'crimson_moon', 'void_rift', 'frost_shatter', 'crown_fall', 'phoenix_rise'] as const;

// Items that have neither a model nor a kill-effect drawing.
export const otherSpriteIds = [
  'ender_aura', 'flame_aura', 'heart_aura', 'ice_aura', 'legend_aura', 'lightning_aura', 'lightning_strikes', 'music_aura',
  'rainbow_trail', 'shield_aura', 'snow_aura', 'sparkle_trail', 'speedrunner', 'verdant_aura',
] as const;
