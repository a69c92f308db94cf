// Ukrainian wording of sizes, speeds, times, counts and failures.
// Numbers are rounded here on whole units (half up) and written by Intl, so the
// decimal sign is the locale's comma and no float drift changes a rounding.

const LOCALE = 'uk'

const decimals = [0, 1, 2].map(
  (digits) =>
    new Intl.NumberFormat(LOCALE, { minimumFractionDigits: digits, maximumFractionDigits: digits, useGrouping: false }),
)
const timeOfDay = new Intl.DateTimeFormat(LOCALE, { hour: '2-digit', minute: '2-digit', hourCycle: 'h23' })
const dayAndMonth = new Intl.DateTimeFormat(LOCALE, { day: '2-digit', month: '2-digit' })
const dayWithMonthName = new Intl.DateTimeFormat(LOCALE, { day: 'numeric', month: 'long', timeZone: 'UTC' })

// value / unit rounded half up to `digits` decimals, written with the locale's decimal sign.
function scaled(value, unit, digits) {
  const step = unit / 10 ** digits
  const steps = Math.floor(value / step + 0.5)
  return decimals[digits].format(steps / 10 ** digits)
}

export function formatSize(bytes) {
  const b = Number(bytes) || 0
  if (b >= 1e9) return `${scaled(b, 1e9, b >= 1e10 ? 0 : 2)} ГБ`
  if (b >= 1e6) return `${scaled(b, 1e6, 0)} МБ`
  return `${scaled(Math.max(b, 0), 1e3, 0)} КБ`
}

export function formatSpeed(bytesPerSecond) {
  const s = Number(bytesPerSecond) || 0
  return `${scaled(s, 1e6, s >= 1e8 ? 0 : 1)} МБ/с`
}

export function formatDuration(seconds) {
  const t = Math.floor((Number(seconds) || 0) + 0.5)
  if (t < 60) return `${t} с`
  const minutes = Math.floor(t / 60)
  if (minutes < 60) return `${minutes} хв ${t % 60} с`
  return `${Math.floor(t / 3600)} год ${minutes % 60} хв`
}

function sameLocalDay(a, b) {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate()
}

// The time a vote was sent: "о 14:05" today, "03.11 о 14:05" on another day.
export function formatWhen(dateTime, now = new Date()) {
  if (!dateTime) return ''
  const at = new Date(dateTime)
  if (Number.isNaN(at.getTime())) return ''
  const time = timeOfDay.format(at)
  return sameLocalDay(at, now) ? `о ${time}` : `${dayAndMonth.format(at)} о ${time}`
}

// "15 жовтня" for a month (1-12) and a day (1-31); empty outside those ranges.
export function formatDayMonth(month, day) {
  if (!(month >= 1 && month <= 12 && day >= 1 && day <= 31)) return ''
  return dayWithMonthName.format(Date.UTC(2000, month - 1, day))
}

// A release's calendar date ("2026-10-15") as that same day, whatever the local
// time zone: the date is never read as a UTC midnight shown in local time.
export function formatReleaseDate(date) {
  const match = /^(\d{4})-(\d{2})-(\d{2})/.exec(date ?? '')
  return match ? formatDayMonth(Number(match[2]), Number(match[3])) : ''
}

// How far an operation has come, 0 to 100; 0 while nothing is known of its size.
export function progressPercent(progress) {
  const total = Number(progress?.total_bytes) || 0
  if (!total) return 0
  return Math.min(100, Math.max(0, (Number(progress.done_bytes) / total) * 100))
}

export function pluralForm(n, one, few, many) {
  const m = Math.abs(n) % 100
  const r = m % 10
  if (m >= 11 && m <= 19) return many
  if (r === 1) return one
  if (r >= 2 && r <= 4) return few
  return many
}

export const FALLBACK_ERROR = 'Щось пішло не так'

// The text shown for a failure: back-end commands fail with a text, the shell
// and the page itself with error objects; anything else has nothing to show.
export function errorText(value) {
  if (typeof value === 'string') return value
  if (value instanceof Error && value.message) return value.message
  return FALLBACK_ERROR
}

// A text split around the launch options it names ("-debugscripts"), so that
// an option can be kept on one line: a break after its hyphen would lose the
// hyphen for a player who types it from the screen.
const OPTION = /(?<![\w-])(-[A-Za-z][\w-]*)/
export function optionParts(text) {
  return String(text ?? '')
    .split(OPTION)
    .map((part, i) => ({ text: part, option: i % 2 === 1 }))
    .filter((part) => part.text !== '')
}
