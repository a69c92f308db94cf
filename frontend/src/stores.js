// The store clients that keep the game's launch options, by store; any other
// store has none.
export const STORE_CLIENTS = { steam: 'Steam', epic: 'Epic Games Launcher', gog: 'GOG Galaxy' }

export const storeClient = (store) => (Object.hasOwn(STORE_CLIENTS, store) ? STORE_CLIENTS[store] : null)
