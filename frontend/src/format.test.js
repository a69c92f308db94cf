import { describe, expect, it } from 'vitest'
import {
  errorText,
  formatDayMonth,
  formatDuration,
  formatReleaseDate,
  formatSize,
  formatSpeed,
  formatWhen,
  optionParts,
  pluralForm,
  progressPercent,
} from './format.js'

describe('number formatters', () => {
  it.each([
    [formatSize, 4_112_934_488, '4,11 ГБ'],
    [formatSize, 12_400_000_000, '12 ГБ'],
    [formatSize, 1_000_000_000, '1,00 ГБ'],
    [formatSize, 1_005_000_000, '1,01 ГБ'],
    [formatSize, 999_999_999, '1000 МБ'],
    [formatSize, 3_622_976_296, '3,62 ГБ'],
    [formatSize, 999_999, '1000 КБ'],
    [formatSize, 400, '0 КБ'],
    [formatSize, 0, '0 КБ'],
    [formatSize, -5000, '0 КБ'],
    [formatSpeed, 99_990_000, '100,0 МБ/с'],
    [formatSpeed, 120_000_000, '120 МБ/с'],
    [formatSpeed, 40_000, '0,0 МБ/с'],
    [formatSpeed, 12_345_678, '12,3 МБ/с'],
    [formatDuration, 42.4, '42 с'],
    [formatDuration, 59.6, '1 хв 0 с'],
    [formatDuration, 754, '12 хв 34 с'],
    [formatDuration, 3600, '1 год 0 хв'],
    [formatDuration, 7384, '2 год 3 хв'],
  ])('%o(%d) is %s', (format, value, text) => {
    expect(format(value)).toBe(text)
  })
})

describe('formatWhen', () => {
  const now = new Date(2026, 10, 20, 18, 30)
  it.each([
    ['', ''],
    [undefined, ''],
    ['not a date', ''],
    [new Date(2026, 10, 20, 9, 5).toISOString(), 'о 09:05'],
    [new Date(2026, 10, 19, 23, 59).toISOString(), '19.11 о 23:59'],
    [new Date(2025, 10, 20, 7, 0).toISOString(), '20.11 о 07:00'],
  ])('%s', (value, text) => {
    expect(formatWhen(value, now)).toBe(text)
  })
})

describe('dates of releases and builds', () => {
  it.each([
    ['2026-10-15', '15 жовтня'],
    ['2026-01-01', '1 січня'],
    ['2026-12-31', '31 грудня'],
    ['2026-11-08T23:30:00-08:00', '8 листопада'],
    [null, ''],
    ['15.10.2026', ''],
  ])('%s is %s', (date, text) => {
    expect(formatReleaseDate(date)).toBe(text)
  })

  it('names every month in the genitive and rejects days outside the calendar', () => {
    const months = Array.from({ length: 12 }, (_, i) => formatDayMonth(i + 1, 1).replace('1 ', ''))
    expect(months).toEqual(
      'січня лютого березня квітня травня червня липня серпня вересня жовтня листопада грудня'.split(' '),
    )
    expect([formatDayMonth(13, 1), formatDayMonth(0, 1), formatDayMonth(5, 32), formatDayMonth(5, 0)]).toEqual([
      '',
      '',
      '',
      '',
    ])
  })
})

describe('progressPercent', () => {
  it.each([
    [null, 0],
    [{ done_bytes: 5, total_bytes: 0 }, 0],
    [{ done_bytes: 250, total_bytes: 1000 }, 25],
    [{ done_bytes: 1000, total_bytes: 1000 }, 100],
    [{ done_bytes: 1500, total_bytes: 1000 }, 100],
    [{ done_bytes: -10, total_bytes: 1000 }, 0],
  ])('%j is %d %', (progress, percent) => {
    expect(progressPercent(progress)).toBe(percent)
  })
})

describe('pluralForm', () => {
  const forms = ['голос', 'голоси', 'голосів']
  it.each([
    [[1, 21, 101, -1], 'голос'],
    [[2, 3, 4, 22, 24], 'голоси'],
    [[0, 5, 11, 12, 13, 14, 19, 20, 25, 111, 112], 'голосів'],
  ])('%o take %s', (counts, form) => {
    for (const n of counts) expect(pluralForm(n, ...forms)).toBe(form)
  })
})

describe('errorText', () => {
  it.each([
    ['Встановлення вже йде', 'Встановлення вже йде'],
    [new Error('Command foo not found'), 'Command foo not found'],
    [new TypeError('Failed to fetch'), 'Failed to fetch'],
    [new Error(''), 'Щось пішло не так'],
    [42, 'Щось пішло не так'],
    [{ message: 'a record' }, 'Щось пішло не так'],
    [null, 'Щось пішло не так'],
    [undefined, 'Щось пішло не так'],
  ])('%o shows %s', (value, text) => {
    expect(errorText(value)).toBe(text)
  })
})

describe('optionParts', () => {
  it.each([
    ['Параметр -debugscripts дописано в Steam.', ['Параметр ', '[-debugscripts]', ' дописано в Steam.']],
    ['-debugscripts', ['[-debugscripts]']],
    ['будь-який ярлик, Wi-Fi, 5-10', ['будь-який ярлик, Wi-Fi, 5-10']],
    ['', []],
  ])('splits %j around its options', (text, parts) => {
    expect(optionParts(text).map((p) => (p.option ? `[${p.text}]` : p.text))).toEqual(parts)
  })
})
