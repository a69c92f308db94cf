// The page's built-in site address: the same site the launcher opens.
export const SITE_URL = 'https://zornivel.org.ua'
