// The game's stores as the page names them.

// The badge shown beside a game folder; a store without one shows none.
export const STORE_BADGES = { steam: 'Steam', gog: 'GOG', epic: 'Epic Games' }

// The store's own client, which keeps the game's launch options.
export const STORE_CLIENTS = { steam: 'Steam', epic: 'Epic Games Launcher', gog: 'GOG Galaxy' }

export const storeBadge = (store) => (Object.hasOwn(STORE_BADGES, store) ? STORE_BADGES[store] : null)
export const storeClient = (store) => (Object.hasOwn(STORE_CLIENTS, store) ? STORE_CLIENTS[store] : null)
