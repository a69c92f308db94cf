// What the profile card derives from the account it shows: site paths, the
// level line, the achievements' progress and medals, and their tooltips.
import { pluralForm } from './format.js'

export const MAX_MEDALS = 6

export function profilePath(user) {
  return user?.handle ? `/u/${user.handle}` : '/me'
}

// The site's address without its web scheme: "zornivel.org.ua".
export function hostText(site) {
  return String(site ?? '').replace(/^https?:\/\//, '')
}

export function initialOf(name) {
  return ([...String(name ?? '')][0] ?? '').toUpperCase()
}

// "рівень «Знавець» · до «Майстер» ще 63 · серія 4 дні"
export function levelLine(stats) {
  if (!stats) return ''
  const parts = [`рівень «${stats.level}»`]
  if (stats.next) parts.push(`до «${stats.next.name}» ще ${stats.next.at - stats.votes}`)
  if (stats.streak > 0) parts.push(`серія ${stats.streak} ${pluralForm(stats.streak, 'день', 'дні', 'днів')}`)
  return parts.join(' · ')
}

export function achievementPercent(stats) {
  const total = Number(stats?.ach_total) || 0
  if (!total) return 0
  return Math.min(100, Math.round(((Number(stats.achievements) || 0) / total) * 100))
}

export function shownMedals(stats) {
  return Array.isArray(stats?.ach) ? stats.ach.slice(0, MAX_MEDALS) : []
}

// Unlocked achievements that have no medal of their own on the card.
export function moreCount(stats) {
  return Math.max(0, (Number(stats?.achievements) || 0) - shownMedals(stats).length)
}

export function iconAddress(site, icon) {
  return `${site}/assets/ach/${encodeURIComponent(icon)}.webp`
}

const underOne = new Intl.NumberFormat('uk', { maximumFractionDigits: 1, useGrouping: false })

// How many players have an achievement: "0,5 %" below one per cent, else whole.
export function rarityText(rarity) {
  return `${rarity < 1 ? underOne.format(rarity) : Math.round(rarity)} %`
}

export function medalTitle(achievement) {
  const base = `${achievement.title} — ${achievement.text}`
  return achievement.rarity == null ? base : `${base} · є в ${rarityText(achievement.rarity)} гравців`
}

// The medal ring's colours exist for tiers 1 to 4; any other tier wears the first.
export function medalTier(tier) {
  return [1, 2, 3, 4].includes(tier) ? tier : 1
}
