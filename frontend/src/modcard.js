// What the mod card shows for a set of inputs: its view, headline, buttons and
// the texts of its lines. Pure functions; the card itself only lays them out.
import {
  formatDayMonth,
  formatDuration,
  formatReleaseDate,
  formatSize,
  formatSpeed,
  pluralForm,
  progressPercent,
} from './format.js'

export const STORE_BADGES = { steam: 'Steam', gog: 'GOG', epic: 'Epic Games' }

const PHASE_LABELS = {
  check: 'перевіряю те, що вже завантажено…',
  download: 'завантажую',
  verify: 'перевіряю файли…',
  verified: 'перевірено',
  swap: 'ставлю нову версію…',
  configure: 'налаштовую гру…',
}
const OTHER_PHASE_LABEL = 'готую…'

export const ACKS = {
  vortex: {
    text: 'Цей мод стоїть через Vortex. Вимкни або видали його у Vortex і не натискай там «Відновити», інакше він перезапише озвучку.',
    button: 'Я вимкнув, продовжити',
  },
  workshop: {
    text: 'Озвучка стоїть ще й через підписку Steam Workshop. Відпишись від неї в Steam (кнопка «Відкрити в Steam» нижче), інакше гра матиме дві копії, і стара може перебивати нову.',
    button: 'Продовжити',
  },
}
const ACK_BUTTON_FOR_SEVERAL = 'Продовжити'

const NO_DOWNLOAD = new Set(['disable', 'enable', 'from_beta'])
const UPDATES = new Set(['update', 'enable_update'])

const distinct = (values) => [...new Set(values)]
const withVersion = (text, version) => (version ? `${text} ${version}` : text)

export const isPresent = (component) => component.state === 'ours' || component.state === 'manual'
export const isDownload = (action) => !NO_DOWNLOAD.has(action)

export function pendingActions(components) {
  return distinct(components.filter((c) => c.action).map((c) => c.action))
}

export const needsRelease = (pending) => pending.some(isDownload)

// The loaded release's version; without one, while an update is pending, the
// version the voice's update brings (none when the voice has no update), else
// the voice's installed version.
export function headlineVersion(manifest, components) {
  if (manifest) return manifest.manifest?.version ?? ''
  const voice = components.find((c) => c.id === 'voice')
  if (components.some((c) => UPDATES.has(c.action))) return (UPDATES.has(voice?.action) && voice.latest) || ''
  return voice?.version ?? ''
}

export const releaseDate = (manifest) => formatReleaseDate(manifest?.manifest?.date)

// One [component id, kind] pair per acknowledgement the back end still wants.
export function acknowledgementsDue(components) {
  return components.filter((c) => c.wish && c.action).flatMap((c) => (c.needs_ack ?? []).map((kind) => [c.id, kind]))
}

export const acknowledgementKinds = (due) => distinct(due.map(([, kind]) => kind))

export function acknowledgementButton(kinds) {
  return kinds.length === 1 ? (ACKS[kinds[0]]?.button ?? ACK_BUTTON_FOR_SEVERAL) : ACK_BUTTON_FOR_SEVERAL
}

export const workshopItems = (components) => distinct(components.flatMap((c) => c.workshop_items ?? []))

export function downloadTotal(components) {
  return components.filter((c) => c.action && isDownload(c.action)).reduce((sum, c) => sum + (Number(c.size) || 0), 0)
}

const only = (pending, allowed) => pending.length > 0 && pending.every((action) => allowed.includes(action))

// The card's view, its headline and the primary button's label.
export function cardView(game, components, version) {
  if (game?.status === 'missing') return { view: 'nogame', headline: 'Гру не знайдено', primary: 'Вибрати теку…' }
  if (game?.status === 'remaster') return { view: 'remaster', headline: 'Потрібен ремастер', primary: 'Вибрати теку…' }
  const pending = pendingActions(components)
  if (pending.length > 0) return pendingView(pending, components, version)
  if (components.length > 0 && components.every((c) => !c.wish)) {
    return { view: 'off', headline: 'Мод вимкнено', primary: 'Грати' }
  }
  // Nothing to install is known yet (no release loaded, or its check failed):
  // a card with no copy in the game never calls the mod installed.
  if (!components.some(isPresent)) {
    return { view: 'none', headline: 'Мод не встановлено', primary: withVersion('Встановити', version) }
  }
  return { view: 'ready', headline: withVersion('Встановлено', version), primary: 'Грати' }
}

function pendingView(pending, components, version) {
  const install = withVersion('Встановити', version)
  if (only(pending, ['install'])) {
    return components.some(isPresent)
      ? { view: 'update', headline: 'Є що встановити', primary: install }
      : { view: 'none', headline: 'Мод не встановлено', primary: install }
  }
  if (only(pending, ['restore'])) return { view: 'restore', headline: 'Файли змінив хтось інший', primary: 'Відновити' }
  if (only(pending, ['install', 'update', 'enable_update']) && pending.some((a) => UPDATES.has(a))) {
    const allRebuilt = components.filter((c) => UPDATES.has(c.action)).every((c) => c.rebuilt)
    return {
      view: 'update',
      headline: withVersion(allRebuilt ? 'Є нова збірка' : 'Є оновлення', version),
      primary: 'Оновити',
    }
  }
  if (only(pending, ['replace'])) return { view: 'apply', headline: 'Є що застосувати', primary: 'Замінити' }
  if (pending.includes('to_beta')) return { view: 'apply', headline: 'Є бета-версія', primary: 'Перейти на бету' }
  if (only(pending, ['from_beta'])) {
    return { view: 'apply', headline: 'Повернути попередню версію', primary: 'Повернути' }
  }
  return { view: 'apply', headline: 'Є що застосувати', primary: 'Застосувати' }
}

const MODS_OFF = { code: 'mods_off' }

// The state line of view `apply`: the first row whose action is pending.
const APPLY_LINES = [
  ['replace', ['Копію, поставлену не лаунчером, буде замінено перевіреною.']],
  ['to_beta', ['Стару озвучку буде видалено, натомість стане нова. Ролики заміняться новими.']],
  ['from_beta', ['Бета-озвучку буде прибрано, а попередню версію повернено з бекапу. Ролики лишаться.']],
  ['disable', ['Вимкнене переїде в ', MODS_OFF, ', назад без завантаження.']],
]
const ENABLE_LINE = ['Увімкнене повернеться з ', MODS_OFF, ' без завантаження.']
const UNKNOWN_RELEASE_LINE = 'Остання версія мода ще невідома: щойно лаунчер її перевірить, мод можна буде встановити.'

// How the launcher works, told while no game is found.
export const STEPS = [
  ['Лаунчер знаходить гру в Steam, GOG чи Epic і ставить мод у теку ', { code: 'mods' }, '.'],
  ['Сам вмикає українську озвучку й субтитри: українська стає окремою мовою озвучки в налаштуваннях гри.'],
  ['Грай, а голоси за репліки лаунчер тихо передасть на сайт.'],
]

const NEEDS_LAUNCHER = 'потрібен новіший лаунчер: «Перевірити оновлення» покаже, чи він уже вийшов.'

// The paragraph under the headline, as text pieces; `{ code }` marks a folder
// name. `tooOld`: the loaded release needs a newer launcher.
export function stateLine({ view, headline }, { game, components, version, date, tooOld = false }) {
  const pending = pendingActions(components)
  const on = date ? ` ${date}` : ''
  if (tooOld && needsRelease(pending) && version) {
    if (view === 'none') return [`Остання версія ${version}${date ? ` від ${date}` : ''}. Щоб її встановити, ${NEEDS_LAUNCHER}`]
    if (view === 'update') return [`Нова версія вийшла${on}. Щоб оновитися, ${NEEDS_LAUNCHER}`]
  }
  switch (view) {
    case 'nogame':
      return ['Не бачу «Відьмака 3» у Steam, GOG чи Epic. Вкажи теку з грою вручну.']
    case 'remaster':
      return [game?.message ?? '']
    case 'none':
      // Until the release is read its version is unknown: no line names it.
      if (!pending.length || !version) return [UNKNOWN_RELEASE_LINE]
      return [
        `Остання версія ${version}${date ? ` від ${date}` : ''}. Вибери, що ставити: разом ${formatSize(downloadTotal(components))}, завантаження можна перервати й продовжити.`,
      ]
    case 'restore':
      return ['Файли змінив хтось інший (Vortex?). «Відновити» докачає змінене й поверне перевірену копію.']
    case 'update':
      return headline.startsWith('Є нова збірка')
        ? ['Реліз перезібрано з тією ж версією: докачаються лише змінені файли.']
        : [`Нова версія вийшла${on}. Оновлення збереже твої налаштування.`]
    case 'apply':
      return APPLY_LINES.find(([action]) => pending.includes(action))?.[1] ?? ENABLE_LINE
    case 'off':
      return ['Гра запуститься без мода. Увімкни потрібне перемикачем.']
    default:
      return ['Остання версія, усе готово до гри.']
  }
}

// "8 листопада" from a build "20261108-1405"; empty for anything else.
export function buildDay(build) {
  const match = /^\d{4}(\d{2})(\d{2})-\d{4}$/.exec(build ?? '')
  return match ? formatDayMonth(Number(match[1]), Number(match[2])) : ''
}

function betaLabel(component) {
  if (component.channel !== 'beta' || !component.version) return ''
  const day = buildDay(component.build)
  return day ? `${component.version} бета, оновлено ${day}` : `${component.version} бета`
}

function actionStatus(c) {
  const step = c.version && c.latest ? `${c.version} → ${c.latest}` : (c.latest ?? '')
  const manual = c.origin === 'vortex' ? 'через Vortex' : 'вручну'
  switch (c.action) {
    case 'install':
      return c.latest ? `не встановлено, остання ${c.latest}` : 'не встановлено'
    case 'update':
      return c.rebuilt ? withVersion('є нова збірка', c.latest) : withVersion('є оновлення', step)
    case 'replace':
      return `${manual}, буде замінено`
    case 'restore':
      return 'змінено ззовні, буде відновлено'
    case 'enable':
      return 'увімкнеться без завантаження'
    case 'enable_update':
      if (!c.version) return 'увімкнеться й оновиться'
      return c.rebuilt ? withVersion('увімкнеться, нова збірка', c.latest) : withVersion('увімкнеться, оновлення', step)
    case 'to_beta':
      return 'оновиться до нової озвучки'
    case 'from_beta':
      return 'повернеться попередня версія'
  }
  if (c.state === 'ours') return c.tampered ? 'змінено ззовні' : betaLabel(c) || withVersion('встановлено', c.version)
  if (c.state === 'manual') return manual
  return 'не встановлено'
}

// The status text at the end of a component's row.
export function componentStatus(c) {
  const status = c.wish ? actionStatus(c) : isPresent(c) ? 'буде вимкнено' : 'вимкнено'
  return c.workshop ? `${status} · підписка Workshop` : status
}

export const componentWarns = (c) => Boolean(c.tampered || c.workshop || c.origin === 'vortex')

const phaseLabel = (progress) => PHASE_LABELS[progress?.phase ?? 'check'] ?? OTHER_PHASE_LABEL

function ofComponent(progress, text) {
  if (progress?.component_name) return `${progress.component_name}: ${text}`
  return text.charAt(0).toUpperCase() + text.slice(1)
}

export function progressText(progress) {
  const label = phaseLabel(progress)
  const text =
    progress?.phase === 'download'
      ? `${label} ${formatSize(progress.done_bytes)} з ${formatSize(progress.total_bytes)}`
      : label
  return ofComponent(progress, text)
}

// The stage alone, without the figures that change with every progress record:
// what a screen reader is told.
export const progressStage = (progress) => ofComponent(progress, phaseLabel(progress))

export function rateText(progress) {
  if (progress?.phase === 'download' && progress.speed_bps > 0) {
    return `${formatSpeed(progress.speed_bps)} · ще ${formatDuration(progress.eta_s)}`
  }
  if (progress && Number(progress.total_bytes)) return `${Math.floor(progressPercent(progress))}%`
  return ''
}

export function verifyText(verified) {
  if (verified.ok && verified.checked === 1) return 'Файл на місці й цілий.'
  if (verified.ok) {
    const files = pluralForm(verified.checked, 'файл', 'файли', 'файлів')
    return `Усі ${verified.checked} ${files} на місці й цілі.`
  }
  const entries = [...(verified.bad ?? []), ...(verified.missing ?? [])]
  return `Пошкоджено або бракує: ${entries.join(', ')}. Вимкни цю частину, застосуй і увімкни знову.`
}
