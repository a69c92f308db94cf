import { describe, expect, it } from 'vitest'
import {
  acknowledgementButton,
  acknowledgementKinds,
  acknowledgementsDue,
  buildDay,
  cardView,
  componentStatus,
  downloadTotal,
  headlineVersion,
  progressText,
  rateText,
  stateLine,
  verifyText,
  workshopItems,
} from './modcard.js'
import { FOUND, MISSING, voice, video } from './testing/fake-api.js'

const REMASTER = {
  dir: 'D:\\Old',
  store: 'gog',
  status: 'remaster',
  message: 'Потрібен ремастер (next-gen): онови «Відьмака 3» до найновішої версії',
}

const release = (version = '0.10', date = '2026-10-15') => ({
  manifest: { version, date, changes: [], force: false },
  launcher_too_old: false,
  components: [],
})

// The view, headline, primary label and state line for one situation.
function card(game, components, manifest = release()) {
  const version = headlineVersion(manifest, components)
  const shown = cardView(game, components, version)
  const date = manifest ? '15 жовтня' : ''
  const line = stateLine(shown, { game, components, version, date })
    .map((part) => (typeof part === 'string' ? part : `<${part.code}>`))
    .join('')
  return [shown.view, shown.headline, shown.primary, line]
}

describe('view rule', () => {
  it.each([
    [
      'a missing game, whatever the components say',
      MISSING,
      [voice({ action: 'to_beta' })],
      [
        'nogame',
        'Гру не знайдено',
        'Вибрати теку…',
        'Не бачу «Відьмака 3» у Steam, GOG чи Epic. Вкажи теку з грою вручну.',
      ],
    ],
    [
      'a game that needs the remaster',
      REMASTER,
      [voice({ action: 'update' })],
      ['remaster', 'Потрібен ремастер', 'Вибрати теку…', REMASTER.message],
    ],
    [
      'nothing installed yet',
      FOUND,
      [
        voice({ state: 'none', version: null, action: 'install' }),
        video({ state: 'none', version: null, action: 'install' }),
      ],
      [
        'none',
        'Мод не встановлено',
        'Встановити 0.10',
        'Остання версія 0.10 від 15 жовтня. Вибери, що ставити: разом 7,74 ГБ, завантаження можна перервати й продовжити.',
      ],
    ],
    [
      'an install beside an installed component',
      FOUND,
      [voice(), video({ state: 'none', version: null, action: 'install' })],
      [
        'update',
        'Є що встановити',
        'Встановити 0.10',
        'Нова версія вийшла 15 жовтня. Оновлення збереже твої налаштування.',
      ],
    ],
    [
      'files changed by someone else',
      FOUND,
      [voice({ tampered: true, action: 'restore' })],
      [
        'restore',
        'Файли змінив хтось інший',
        'Відновити',
        'Файли змінив хтось інший (Vortex?). «Відновити» докачає змінене й поверне перевірену копію.',
      ],
    ],
    [
      'an update with an install',
      FOUND,
      [voice({ version: '0.9', action: 'update' }), video({ state: 'none', version: null, action: 'install' })],
      ['update', 'Є оновлення 0.10', 'Оновити', 'Нова версія вийшла 15 жовтня. Оновлення збереже твої налаштування.'],
    ],
    [
      'a rebuilt release',
      FOUND,
      [voice({ action: 'update', rebuilt: true }), video({ state: 'off', action: 'enable_update', rebuilt: true })],
      [
        'update',
        'Є нова збірка 0.10',
        'Оновити',
        'Реліз перезібрано з тією ж версією: докачаються лише змінені файли.',
      ],
    ],
    [
      'one of two updates rebuilt',
      FOUND,
      [voice({ action: 'update', rebuilt: true }), video({ version: '0.2', action: 'update' })],
      ['update', 'Є оновлення 0.10', 'Оновити', 'Нова версія вийшла 15 жовтня. Оновлення збереже твої налаштування.'],
    ],
    [
      'a copy put in by hand',
      FOUND,
      [voice({ state: 'manual', version: null, origin: 'zip', action: 'replace' })],
      ['apply', 'Є що застосувати', 'Замінити', 'Копію, поставлену не лаунчером, буде замінено перевіреною.'],
    ],
    [
      'a replacement with a switch-off (the replacement line wins)',
      FOUND,
      [voice({ state: 'manual', version: null, action: 'replace' }), video({ wish: false, action: 'disable' })],
      ['apply', 'Є що застосувати', 'Застосувати', 'Копію, поставлену не лаунчером, буде замінено перевіреною.'],
    ],
    [
      'the move to the beta with a video update',
      FOUND,
      [voice({ action: 'to_beta' }), video({ version: '0.2', action: 'update' })],
      [
        'apply',
        'Є бета-версія',
        'Перейти на бету',
        'Стару озвучку буде видалено, натомість стане нова. Ролики заміняться новими.',
      ],
    ],
    [
      'the way back from the beta',
      FOUND,
      [voice({ version: '0.9', channel: 'beta', action: 'from_beta' }), video()],
      [
        'apply',
        'Повернути попередню версію',
        'Повернути',
        'Бета-озвучку буде прибрано, а попередню версію повернено з бекапу. Ролики лишаться.',
      ],
    ],
    [
      'the way back from the beta with a switch-off',
      FOUND,
      [voice({ action: 'from_beta' }), video({ wish: false, action: 'disable' })],
      [
        'apply',
        'Є що застосувати',
        'Застосувати',
        'Бета-озвучку буде прибрано, а попередню версію повернено з бекапу. Ролики лишаться.',
      ],
    ],
    [
      'a switch-off',
      FOUND,
      [voice(), video({ wish: false, action: 'disable' })],
      ['apply', 'Є що застосувати', 'Застосувати', 'Вимкнене переїде в <mods_off>, назад без завантаження.'],
    ],
    [
      'a switch-on',
      FOUND,
      [voice({ state: 'off', action: 'enable' }), video()],
      ['apply', 'Є що застосувати', 'Застосувати', 'Увімкнене повернеться з <mods_off> без завантаження.'],
    ],
    [
      'everything switched off',
      FOUND,
      [voice({ state: 'off', wish: false }), video({ state: 'none', version: null, wish: false })],
      ['off', 'Мод вимкнено', 'Грати', 'Гра запуститься без мода. Увімкни потрібне перемикачем.'],
    ],
    [
      'everything in place',
      FOUND,
      [voice(), video()],
      ['ready', 'Встановлено 0.10', 'Грати', 'Остання версія, усе готово до гри.'],
    ],
  ])('%s', (_, game, components, expected) => {
    expect(card(game, components)).toEqual(expected)
  })

  it('never calls the mod installed while no copy is in the game, with or without a release', () => {
    const absent = [voice({ state: 'none', version: null }), video({ state: 'none', version: null })]
    const unknown = 'Остання версія мода ще невідома: щойно лаунчер її перевірить, мод можна буде встановити.'
    expect(card(FOUND, absent, null)).toEqual(['none', 'Мод не встановлено', 'Встановити', unknown])
    expect(card(FOUND, absent).slice(0, 3)).toEqual(['none', 'Мод не встановлено', 'Встановити 0.10'])
  })

  it('drops the blank before an empty version', () => {
    const none = [voice({ state: 'none', version: null, action: 'install' })]
    expect(card(FOUND, none, null).slice(0, 3)).toEqual(['none', 'Мод не встановлено', 'Встановити'])
    expect(card(FOUND, none, null)[3]).toMatch(/^Остання версія мода ще невідома/)
    expect(card(FOUND, [voice({ version: null, state: 'manual' })], null)[1]).toBe('Встановлено')
    const rebuilt = [voice({ version: null, latest: null, action: 'update', rebuilt: true })]
    expect(card(FOUND, rebuilt, null)[1]).toBe('Є нова збірка')
  })

  it('takes the headline version from the release, else from the voice copy', () => {
    expect(headlineVersion(release('0.11'), [voice()])).toBe('0.11')
    expect(headlineVersion(null, [video(), voice({ version: '0.9' })])).toBe('0.9')
    expect(headlineVersion(null, [video()])).toBe('')
    // An update names the version it brings, never the one installed.
    expect(headlineVersion(null, [voice({ version: '0.9', latest: '0.10', action: 'update' }), video()])).toBe('0.10')
    expect(headlineVersion(null, [voice({ version: '0.9', latest: '0.10' }), video({ action: 'update' })])).toBe('')
  })

  it('leaves the release date out of the line when there is none', () => {
    const components = [voice({ state: 'none', version: null, action: 'install' })]
    const shown = cardView(FOUND, components, '0.10')
    expect(stateLine(shown, { game: FOUND, components, version: '0.10', date: '' })[0]).toMatch(
      /^Остання версія 0\.10\. Вибери, що ставити: разом 4,11 ГБ,/,
    )
    const update = [voice({ version: '0.9', action: 'update' })]
    expect(
      stateLine(cardView(FOUND, update, '0.10'), { game: FOUND, components: update, version: '0.10', date: '' }),
    ).toEqual(['Нова версія вийшла. Оновлення збереже твої налаштування.'])
  })

  it('counts only downloads in the download total', () => {
    const components = [voice({ action: 'install' }), video({ action: 'enable' })]
    expect(downloadTotal(components)).toBe(4_112_934_488)
    expect(downloadTotal([voice({ action: 'disable' }), video({ action: 'from_beta' })])).toBe(0)
  })
})

describe('component line', () => {
  it.each([
    [{ wish: false }, 'буде вимкнено'],
    [{ wish: false, state: 'manual' }, 'буде вимкнено'],
    [{ wish: false, state: 'off' }, 'вимкнено'],
    [{ state: 'none', version: null, action: 'install' }, 'не встановлено, остання 0.10'],
    [{ state: 'none', version: null, latest: null, action: 'install' }, 'не встановлено'],
    [{ version: '0.9', action: 'update' }, 'є оновлення 0.9 → 0.10'],
    [{ version: null, action: 'update' }, 'є оновлення 0.10'],
    [{ action: 'update', rebuilt: true }, 'є нова збірка 0.10'],
    [{ state: 'manual', origin: 'zip', action: 'replace' }, 'вручну, буде замінено'],
    [{ state: 'manual', origin: 'vortex', action: 'replace' }, 'через Vortex, буде замінено'],
    [{ action: 'restore' }, 'змінено ззовні, буде відновлено'],
    [{ state: 'off', action: 'enable' }, 'увімкнеться без завантаження'],
    [{ state: 'off', version: '0.9', action: 'enable_update' }, 'увімкнеться, оновлення 0.9 → 0.10'],
    [{ state: 'off', action: 'enable_update', rebuilt: true }, 'увімкнеться, нова збірка 0.10'],
    [{ state: 'off_manual', version: null, action: 'enable_update' }, 'увімкнеться й оновиться'],
    [{ action: 'to_beta' }, 'оновиться до нової озвучки'],
    [{ action: 'from_beta' }, 'повернеться попередня версія'],
    [{ tampered: true }, 'змінено ззовні'],
    [{}, 'встановлено 0.10'],
    [{ version: '0.9', channel: 'beta', build: '20261108-1405' }, '0.9 бета, оновлено 8 листопада'],
    [{ version: '0.9', channel: 'beta', build: '20261308-1405' }, '0.9 бета'],
    [{ version: '0.9', channel: 'beta', build: null }, '0.9 бета'],
    [{ state: 'manual', origin: 'vortex' }, 'через Vortex'],
    [{ state: 'manual', origin: 'zip' }, 'вручну'],
    [{ state: 'off' }, 'не встановлено'],
    [{ workshop: true, workshop_items: ['2938470115'] }, 'встановлено 0.10 · підписка Workshop'],
    [{ wish: false, workshop: true }, 'буде вимкнено · підписка Workshop'],
  ])('%j reads %j', (fields, status) => {
    expect(componentStatus(voice(fields))).toBe(status)
  })

  it.each([
    ['20261108-1405', '8 листопада'],
    ['20260131-0000', '31 січня'],
    ['20261308-1405', ''],
    ['20261100-1405', ''],
    ['20261132-1405', ''],
    ['2026118-1405', ''],
    ['20261108-14055', ''],
    ['20261108', ''],
    [null, ''],
  ])('build %j gives the build day %j', (build, day) => {
    expect(buildDay(build)).toBe(day)
  })
})

describe('acknowledgements and Workshop items', () => {
  it('asks for each kind of each wished component with an action, in component order', () => {
    const components = [
      voice({ action: 'replace', state: 'manual', needs_ack: ['vortex', 'workshop'] }),
      video({ action: 'update', needs_ack: ['workshop'] }),
    ]
    const due = acknowledgementsDue(components)
    expect(due).toEqual([
      ['voice', 'vortex'],
      ['voice', 'workshop'],
      ['video', 'workshop'],
    ])
    expect(acknowledgementKinds(due)).toEqual(['vortex', 'workshop'])
    expect(acknowledgementButton(['vortex', 'workshop'])).toBe('Продовжити')
  })

  it.each([
    [['vortex'], 'Я вимкнув, продовжити'],
    [['workshop'], 'Продовжити'],
    [[], 'Продовжити'],
  ])('one kind %j confirms with %j', (kinds, label) => {
    expect(acknowledgementButton(kinds)).toBe(label)
  })

  it('asks nothing of a switched-off component or one without an action', () => {
    const components = [
      voice({ wish: false, action: 'disable', needs_ack: ['vortex'] }),
      video({ needs_ack: ['workshop'] }),
    ]
    expect(acknowledgementsDue(components)).toEqual([])
  })

  it('lists every Workshop item once, in order of first appearance', () => {
    const components = [voice({ workshop_items: ['22', '11'] }), video({ workshop_items: ['11', '33'] }), { id: 'x' }]
    expect(workshopItems(components)).toEqual(['22', '11', '33'])
  })
})

describe('progress', () => {
  const at = (fields) => ({
    component: 'voice',
    component_name: 'Озвучка гри',
    file: '',
    done_bytes: 0,
    total_bytes: 0,
    speed_bps: 0,
    eta_s: 0,
    phase: 'check',
    ...fields,
  })

  it.each([
    [null, 'Перевіряю те, що вже завантажено…', ''],
    [at({}), 'Озвучка гри: перевіряю те, що вже завантажено…', ''],
    [
      at({
        phase: 'download',
        done_bytes: 1_600_000_000,
        total_bytes: 4_112_934_488,
        speed_bps: 12_345_678,
        eta_s: 203,
      }),
      'Озвучка гри: завантажую 1,60 ГБ з 4,11 ГБ',
      '12,3 МБ/с · ще 3 хв 23 с',
    ],
    [
      at({ phase: 'download', done_bytes: 500_000, total_bytes: 2_000_000 }),
      'Озвучка гри: завантажую 500 КБ з 2 МБ',
      '25%',
    ],
    [at({ phase: 'verify', done_bytes: 1_999, total_bytes: 3_000 }), 'Озвучка гри: перевіряю файли…', '66%'],
    [at({ phase: 'verified', done_bytes: 9, total_bytes: 3 }), 'Озвучка гри: перевірено', '100%'],
    [at({ phase: 'swap', total_bytes: 0 }), 'Озвучка гри: ставлю нову версію…', ''],
    [at({ phase: 'configure' }), 'Озвучка гри: налаштовую гру…', ''],
    [at({ phase: 'patch' }), 'Озвучка гри: готую…', ''],
    [at({ component: '', component_name: '', phase: 'done' }), 'Готую…', ''],
    [at({ component_name: '', phase: 'something-new' }), 'Готую…', ''],
  ])('%j reads %j and %j', (progress, text, rate) => {
    expect([progressText(progress), rateText(progress)]).toEqual([text, rate])
  })
})

describe('file check result', () => {
  it.each([
    [{ ok: true, checked: 1, bad: [], missing: [] }, 'Файл на місці й цілий.'],
    [{ ok: true, checked: 4, bad: [], missing: [] }, 'Усі 4 файли на місці й цілі.'],
    [{ ok: true, checked: 6, bad: [], missing: [] }, 'Усі 6 файлів на місці й цілі.'],
    [{ ok: true, checked: 12, bad: [], missing: [] }, 'Усі 12 файлів на місці й цілі.'],
    [{ ok: true, checked: 21, bad: [], missing: [] }, 'Усі 21 файл на місці й цілі.'],
    [
      { ok: false, checked: 6, bad: ['Озвучка гри: content/a.bundle'], missing: ['Озвучка гри: content/b.w3speech'] },
      'Пошкоджено або бракує: Озвучка гри: content/a.bundle, Озвучка гри: content/b.w3speech. Вимкни цю частину, застосуй і увімкни знову.',
    ],
  ])('%j reads %j', (verified, text) => {
    expect(verifyText(verified)).toBe(text)
  })
})
