import { describe, expect, it } from 'vitest'
import {
  achievementPercent,
  hostText,
  iconAddress,
  initialOf,
  levelLine,
  medalTier,
  medalTitle,
  moreCount,
  profilePath,
  rarityText,
  shownMedals,
} from './profile.js'

const stats = (fields) => ({ votes: 137, level: 'Знавець', next: null, streak: 0, ...fields })
const medals = (count) => Array.from({ length: count }, (_, i) => ({ id: `a${i}` }))

describe('profile paths and names', () => {
  it.each([
    [{ name: 'A', handle: 'lisova-mavka' }, '/u/lisova-mavka'],
    [{ name: 'A', handle: '' }, '/me'],
    [{ name: 'A', handle: null }, '/me'],
    [{ name: 'A' }, '/me'],
  ])('%j opens %s', (user, path) => expect(profilePath(user)).toBe(path))

  it.each([
    ['https://zornivel.org.ua', 'zornivel.org.ua'],
    ['http://127.0.0.1:8080', '127.0.0.1:8080'],
    ['zornivel.org.ua', 'zornivel.org.ua'],
    ['ftp://host', 'ftp://host'],
  ])('the host of %s is %s', (site, host) => expect(hostText(site)).toBe(host))

  it.each([
    ['лісова Мавка', 'Л'],
    ['ґава', 'Ґ'],
    ['', ''],
    [undefined, ''],
  ])('the initial of %j is %j', (name, initial) => expect(initialOf(name)).toBe(initial))
})

describe('the level line', () => {
  it.each([
    [null, ''],
    [stats({}), 'рівень «Знавець»'],
    [stats({ next: { name: 'Майстер', at: 200 } }), 'рівень «Знавець» · до «Майстер» ще 63'],
    [stats({ next: { name: 'Майстер', at: 100 } }), 'рівень «Знавець» · до «Майстер» ще -37'],
    [stats({ streak: 1 }), 'рівень «Знавець» · серія 1 день'],
    [stats({ streak: 3 }), 'рівень «Знавець» · серія 3 дні'],
    [stats({ streak: 11 }), 'рівень «Знавець» · серія 11 днів'],
    [
      stats({ next: { name: 'Майстер', at: 200 }, streak: 4 }),
      'рівень «Знавець» · до «Майстер» ще 63 · серія 4 дні',
    ],
  ])('%j reads %j', (value, line) => expect(levelLine(value)).toBe(line))
})

describe('achievements', () => {
  it.each([
    [null, 0],
    [{ achievements: 6, ach_total: 32 }, 19],
    [{ achievements: 0, ach_total: 32 }, 0],
    [{ achievements: 5, ach_total: 0 }, 0],
    [{ achievements: 5 }, 0],
    [{ ach_total: 32 }, 0],
    [{ achievements: 40, ach_total: 32 }, 100],
  ])('%j fills the bar to %d %%', (value, percent) => expect(achievementPercent(value)).toBe(percent))

  it.each([
    [null, 0, 0],
    [{ achievements: 0 }, 0, 0],
    [{ achievements: 6, ach: medals(6) }, 6, 0],
    [{ achievements: 4, ach: medals(4) }, 4, 0],
    [{ achievements: 7, ach: medals(6) }, 6, 1],
    [{ achievements: 9, ach: medals(8) }, 6, 3],
    [{ achievements: 2, ach: medals(5) }, 5, 0],
    [{ ach: medals(2) }, 2, 0],
  ])('%j shows %d medals and %d more', (value, shown, more) => {
    expect(shownMedals(value)).toHaveLength(shown)
    expect(moreCount(value)).toBe(more)
  })

  it('keeps the order the site gives', () => {
    expect(shownMedals({ ach: medals(8) }).map((a) => a.id)).toEqual(['a0', 'a1', 'a2', 'a3', 'a4', 'a5'])
  })

  it.each([
    [0.5, '0,5 %'],
    [0.04, '0 %'],
    [0.96, '1 %'],
    [18.4, '18 %'],
    [71.5, '72 %'],
    [100, '100 %'],
  ])('rarity %d reads %s', (rarity, text) => expect(rarityText(rarity)).toBe(text))

  it.each([
    [{ title: 'Сотня', text: 'Віддай 100 голосів', rarity: 6.4 }, 'Сотня — Віддай 100 голосів · є в 6 % гравців'],
    [{ title: 'Сич', text: 'Після опівночі', rarity: 0.5 }, 'Сич — Після опівночі · є в 0,5 % гравців'],
    [{ title: 'Сич', text: 'Після опівночі', rarity: null }, 'Сич — Після опівночі'],
    [{ title: 'Сич', text: 'Після опівночі' }, 'Сич — Після опівночі'],
  ])('the tooltip of %j is %s', (achievement, title) => expect(medalTitle(achievement)).toBe(title))

  it('finds an icon on the site by its encoded name', () => {
    expect(iconAddress('https://zornivel.org.ua', 'night owl/2')).toBe(
      'https://zornivel.org.ua/assets/ach/night%20owl%2F2.webp',
    )
  })

  it.each([
    [1, 1],
    [4, 4],
    [5, 1],
    [0, 1],
    [undefined, 1],
  ])('tier %s wears the ring of tier %d', (tier, ring) => expect(medalTier(tier)).toBe(ring))
})
