import { mount } from '@vue/test-utils'
import { describe, expect, it } from 'vitest'
import ModCard from './ModCard.vue'
import { MISSING, voice, video } from '../testing/fake-api.js'

const FOUND = {
  dir: 'D:\\SteamLibrary\\steamapps\\common\\The Witcher 3',
  store: 'steam',
  status: 'found',
  message: null,
}
const REMASTER = {
  ...FOUND,
  status: 'remaster',
  message: 'Потрібен ремастер (next-gen): онови «Відьмака 3» до найновішої версії',
}

const CHANGES = ['Переозвучено діалоги Кривавого Барона', 'Нові репліки Лютика в Новіграді']
const RELEASE = {
  manifest: { version: '0.10', date: '2026-10-15', changes: CHANGES, force: false },
  launcher_too_old: false,
  components: [],
}

const mountCard = (props = {}) =>
  mount(ModCard, { props: { game: FOUND, components: [voice(), video()], manifest: RELEASE, ...props } })
// A button that cannot be used now: disabled, or busy (it keeps the focus, marked unavailable).
const unavailable = (b) => b.attributes('disabled') !== undefined || b.attributes('aria-disabled') === 'true'
const buttons = (card) => card.findAll('button').map((b) => [b.text(), unavailable(b)])
const button = (card, label) => card.findAll('button').find((b) => b.text() === label)
const texts = (card, selector) => card.findAll(selector).map((el) => el.text())

describe('ModCard head and state line', () => {
  it('shows the headline, the release line and the folder path with its tooltip', () => {
    const none = [
      voice({ state: 'none', version: null, action: 'install' }),
      video({ state: 'none', version: null, action: 'install' }),
    ]
    const card = mountCard({ components: none })
    expect(card.find('.kicker').text()).toBe('Мод')
    expect(card.find('h2').text()).toBe('Мод не встановлено')
    const path = card.find('.state .path')
    expect([path.text(), path.attributes('title')]).toEqual([FOUND.dir, FOUND.dir])
    expect(card.find('.state').text()).toBe(
      'Остання версія 0.10 від 15 жовтня. Вибери, що ставити: разом 7,74 ГБ, завантаження можна перервати й продовжити.' +
        FOUND.dir,
    )
  })

  it('sets mods_off as code in the switch lines', () => {
    const card = mountCard({ components: [voice(), video({ wish: false, action: 'disable' })] })
    expect(card.find('.state code').text()).toBe('mods_off')
    expect(card.find('.state').text()).toBe(`Вимкнене переїде в mods_off, назад без завантаження.${FOUND.dir}`)
  })

  it.each([
    ['steam', FOUND.dir, 'Steam'],
    ['gog', FOUND.dir, 'GOG'],
    ['epic', FOUND.dir, 'Epic Games'],
    ['unknown', FOUND.dir, null],
    ['bogus', FOUND.dir, null],
    ['steam', null, null],
  ])('store %s with folder %s shows the badge %s', (store, dir, badge) => {
    const card = mountCard({ game: { ...FOUND, store, dir } })
    expect(card.find('.badge').exists() ? card.find('.badge').text() : null).toBe(badge)
    expect(card.find('.path').exists()).toBe(Boolean(dir))
  })
})

describe('ModCard component rows', () => {
  it('marks switched-off, pending and warning rows and shows sizes that are not 0', () => {
    const card = mountCard({
      components: [
        voice({ state: 'manual', origin: 'vortex', version: null, action: 'replace', needs_ack: ['vortex'] }),
        video({ wish: false, size: 0 }),
      ],
    })
    const rows = card.findAll('.list li')
    expect(rows.map((row) => row.classes())).toEqual([['todo'], ['off']])
    expect(texts(card, '.list .name')).toEqual(['Озвучка гри', 'Озвучка відеороликів'])
    expect(texts(card, '.list .size')).toEqual(['4,11 ГБ'])
    expect(texts(card, '.list .status')).toEqual(['через Vortex, буде замінено', 'буде вимкнено'])
    expect(card.findAll('.list .status').map((s) => s.classes('warn'))).toEqual([true, false])
    expect(card.findAll('.list input').map((input) => input.element.checked)).toEqual([true, false])
  })

  it.each([
    [{ tampered: true }, true],
    [{ workshop: true, workshop_items: ['1'] }, true],
    [{ state: 'manual', origin: 'zip' }, false],
    [{ action: 'update', version: '0.9' }, false],
  ])('a component %j warns: %s', (fields, warns) => {
    const card = mountCard({ components: [voice(fields)] })
    expect(card.find('.list .status').classes('warn')).toBe(warns)
  })

  it('asks for the new switch position and keeps showing its input until a new list comes', async () => {
    const card = mountCard()
    const input = card.findAll('.list input')[1]
    await input.setValue(false)
    expect(card.emitted('toggle')).toEqual([['video', false]])
    expect(input.element.checked).toBe(true)
    await card.setProps({ components: [voice(), video({ wish: false, action: 'disable' })] })
    expect(input.element.checked).toBe(false)
  })

  it.each(['find', 'install', 'verify'])('locks the switches while busy is %s', (busy) => {
    const card = mountCard({ busy })
    expect(card.findAll('.list input').map((input) => input.attributes('disabled'))).toEqual(['', ''])
  })

  it('shows no list without components', () => {
    expect(mountCard({ components: [] }).find('.list').exists()).toBe(false)
  })
})

describe('ModCard action row', () => {
  it.each([
    [
      'a missing game',
      { game: MISSING, components: [] },
      [
        ['Вибрати теку…', false],
        ['Шукати ще раз', false],
      ],
    ],
    [
      'a missing game while searching, a copy still ours',
      { game: MISSING, components: [voice()], busy: 'find' },
      [
        ['Вибрати теку…', false],
        ['Шукаю…', true],
        ['Перевірити файли', true],
      ],
    ],
    [
      'a game that needs the remaster',
      { game: REMASTER },
      [
        ['Вибрати теку…', false],
        ['Шукати ще раз', false],
        ['Перевірити файли', false],
      ],
    ],
    [
      'an update',
      { components: [voice({ version: '0.9', action: 'update' }), video()] },
      [
        ['Оновити', false],
        ['Грати', false],
        ['Перевірити файли', false],
      ],
    ],
    [
      'a download before the release is loaded',
      { manifest: null, components: [voice({ version: '0.9', action: 'update' }), video()] },
      [
        ['Оновити', true],
        ['Грати', false],
        ['Перевірити файли', false],
      ],
    ],
    [
      'a first install without a release',
      { manifest: null, components: [voice({ state: 'none', version: null, action: 'install' })] },
      [['Встановити', true]],
    ],
    [
      'switch changes without a release',
      {
        manifest: null,
        components: [voice({ state: 'off', action: 'enable' }), video({ wish: false, action: 'disable' })],
      },
      [
        ['Застосувати', false],
        ['Грати', false],
        ['Перевірити файли', false],
      ],
    ],
    [
      'the way back from the beta without a release',
      { manifest: null, components: [voice({ channel: 'beta', version: '0.9', action: 'from_beta' })] },
      [
        ['Повернути', false],
        ['Грати', false],
        ['Перевірити файли', false],
      ],
    ],
    [
      'the move to the beta',
      { components: [voice({ action: 'to_beta' }), video({ version: '0.2', action: 'update' })] },
      [
        ['Перейти на бету', false],
        ['Грати', false],
        ['Перевірити файли', false],
      ],
    ],
    [
      'a copy put in by hand',
      { components: [voice({ state: 'manual', version: null, action: 'replace' })] },
      [
        ['Замінити', false],
        ['Грати', false],
      ],
    ],
    [
      'everything in place',
      {},
      [
        ['Грати', false],
        ['Перевірити оновлення', false],
        ['Перевірити файли', false],
      ],
    ],
    [
      'an update check running',
      { checking: true },
      [
        ['Грати', false],
        ['Перевіряю…', true],
        ['Перевірити файли', false],
      ],
    ],
    [
      'everything switched off and nothing left',
      { components: [voice({ state: 'off', wish: false }), video({ state: 'none', version: null, wish: false })] },
      [['Грати', false]],
    ],
  ])('%s', (_, props, expected) => {
    expect(buttons(mountCard(props))).toEqual(expected)
  })

  it.each([
    ['Вибрати теку…', { game: MISSING }, 'pick'],
    ['Шукати ще раз', { game: MISSING }, 'find'],
    ['Грати', {}, 'play'],
    ['Перевірити оновлення', {}, 'check'],
    ['Перевірити файли', {}, 'verify'],
    ['Грати', { components: [voice({ version: '0.9', action: 'update' })] }, 'play'],
  ])('%s emits %s', async (label, props, event) => {
    const card = mountCard(props)
    await button(card, label).trigger('click')
    expect(card.emitted(event)).toEqual([[]])
  })

  it('draws the play button with its triangle', () => {
    const play = mountCard().find('.actions .btn.primary.big.play')
    expect([play.text(), play.find('svg').exists()]).toEqual(['Грати', true])
  })

  it('applies at once when nothing needs an acknowledgement', async () => {
    const card = mountCard({ components: [voice({ action: 'to_beta' }), video({ action: 'from_beta' })] })
    expect(card.find('h2').text()).toBe('Є бета-версія')
    await button(card, 'Перейти на бету').trigger('click')
    expect(card.emitted('apply')).toEqual([[[]]])
    expect(card.find('.ack').exists()).toBe(false)
  })
})

describe('ModCard acknowledgements', () => {
  const vortexText =
    'Цей мод стоїть через Vortex. Вимкни або видали його у Vortex і не натискай там «Відновити», інакше він перезапише озвучку.'
  const workshopText =
    'Озвучка стоїть ще й через підписку Steam Workshop. Відпишись від неї в Steam (кнопка «Відкрити в Steam» нижче), інакше гра матиме дві копії, і стара може перебивати нову.'
  const twoKinds = [
    voice({ state: 'manual', origin: 'vortex', version: null, action: 'replace', needs_ack: ['vortex'] }),
    video({
      version: '0.2',
      action: 'update',
      workshop: true,
      workshop_items: ['2938470115'],
      needs_ack: ['workshop'],
    }),
  ]

  it('asks for two kinds at once and hands both pairs to apply', async () => {
    const card = mountCard({ components: twoKinds })
    await button(card, 'Застосувати').trigger('click')
    expect(card.emitted('apply')).toBeUndefined()
    expect(card.find('.actions').exists()).toBe(false)
    expect(texts(card, '.ack p')).toEqual([vortexText, workshopText])
    expect(texts(card, '.ack button')).toEqual(['Продовжити', 'Скасувати'])
    await button(card, 'Продовжити').trigger('click')
    expect(card.emitted('apply')).toEqual([
      [
        [
          ['voice', 'vortex'],
          ['video', 'workshop'],
        ],
      ],
    ])
    expect(card.find('.ack').exists()).toBe(false)
  })

  it.each([
    [
      'vortex',
      voice({ state: 'manual', origin: 'vortex', version: null, action: 'replace', needs_ack: ['vortex'] }),
      vortexText,
      'Я вимкнув, продовжити',
    ],
    [
      'workshop',
      voice({ version: '0.9', action: 'update', workshop: true, workshop_items: ['7'], needs_ack: ['workshop'] }),
      workshopText,
      'Продовжити',
    ],
  ])('one kind (%s) confirms with its own button', async (kind, due, text, label) => {
    const card = mountCard({ components: [due] })
    await card.find('.actions .btn.primary').trigger('click')
    expect(texts(card, '.ack p')).toEqual([text])
    await button(card, label).trigger('click')
    expect(card.emitted('apply')).toEqual([[[['voice', kind]]]])
  })

  it('closes without applying on "Скасувати"', async () => {
    const card = mountCard({ components: twoKinds })
    await button(card, 'Застосувати').trigger('click')
    await button(card, 'Скасувати').trigger('click')
    expect(card.find('.ack').exists()).toBe(false)
    expect(card.find('.actions').exists()).toBe(true)
    expect(card.emitted('apply')).toBeUndefined()
  })

  it('stays open with nothing left to acknowledge and then applies an empty list', async () => {
    const card = mountCard({ components: twoKinds })
    await button(card, 'Застосувати').trigger('click')
    await card.setProps({
      components: [twoKinds[0], video({ wish: false, action: 'disable' })].map((c) => ({ ...c, needs_ack: [] })),
    })
    expect(texts(card, '.ack p')).toEqual([])
    await button(card, 'Продовжити').trigger('click')
    expect(card.emitted('apply')).toEqual([[[]]])
  })

  it('gives way to the progress block while busy and comes back afterwards', async () => {
    const card = mountCard({ components: twoKinds })
    await button(card, 'Застосувати').trigger('click')
    await card.setProps({ busy: 'verify' })
    expect([card.find('.ack').exists(), card.find('.progress').exists()]).toEqual([false, true])
    await card.setProps({ busy: null })
    expect([card.find('.ack').exists(), card.find('.progress').exists()]).toEqual([true, false])
  })

  it('closes with Escape, emitting nothing', async () => {
    const card = mountCard({ components: twoKinds })
    await button(card, 'Застосувати').trigger('click')
    await card.find('.ack button').trigger('keydown', { key: 'Escape' })
    expect([card.find('.ack').exists(), card.emitted('apply')]).toEqual([false, undefined])
  })

  it('asks nothing for a switched-off component', async () => {
    const card = mountCard({
      components: [voice(), video({ wish: false, action: 'disable', needs_ack: ['workshop'] })],
    })
    await button(card, 'Застосувати').trigger('click')
    expect(card.emitted('apply')).toEqual([[[]]])
  })
})

describe('ModCard progress', () => {
  const progress = (fields) => ({
    component: 'voice',
    component_name: 'Озвучка гри',
    file: 'content/blob0.bundle',
    done_bytes: 0,
    total_bytes: 0,
    speed_bps: 0,
    eta_s: 0,
    phase: 'check',
    ...fields,
  })
  // The bar's style, the two texts, and the percentage the bar reports to
  // assistive technology (none while the total is unknown).
  const shown = (card) => [
    card.find('.fill').attributes('style'),
    card.find('.progress-text').text(),
    card.find('.rate').text(),
    card.find('[role="progressbar"]').attributes('aria-valuenow'),
  ]

  it.each([
    ['no progress yet', null, ['width: 0%;', 'Перевіряю те, що вже завантажено…', '', undefined]],
    [
      'a download under way',
      progress({
        phase: 'download',
        done_bytes: 1_028_233_622,
        total_bytes: 4_112_934_488,
        speed_bps: 80_000_000,
        eta_s: 38.6,
      }),
      ['width: 25%;', 'Озвучка гри: завантажую 1,03 ГБ з 4,11 ГБ', '80,0 МБ/с · ще 39 с', '25'],
    ],
    [
      'a stalled download',
      progress({ phase: 'download', done_bytes: 1_000, total_bytes: 3_000 }),
      [`width: ${(1000 / 3000) * 100}%;`, 'Озвучка гри: завантажую 1 КБ з 3 КБ', '33%', '33'],
    ],
    [
      'an unknown total',
      progress({ phase: 'swap', done_bytes: 5 }),
      ['width: 0%;', 'Озвучка гри: ставлю нову версію…', '', undefined],
    ],
    [
      'more done than the total',
      progress({ phase: 'verify', done_bytes: 12, total_bytes: 10 }),
      ['width: 100%;', 'Озвучка гри: перевіряю файли…', '100%', '100'],
    ],
    [
      'the end of everything',
      progress({ component: '', component_name: '', phase: 'done' }),
      ['width: 0%;', 'Готую…', '', undefined],
    ],
  ])('%s', (_, value, expected) => {
    const card = mountCard({ busy: 'install', progress: value })
    expect(shown(card)).toEqual(expected)
    const bar = card.find('[role="progressbar"]')
    expect([bar.attributes('aria-valuemin'), bar.attributes('aria-valuemax')]).toEqual(['0', '100'])
    expect(card.find(`#${bar.attributes('aria-labelledby')}`).text()).toBe(expected[1])
    expect(card.find('.fill .sheen').exists()).toBe(true)
    expect(card.find('.actions').exists()).toBe(false)
  })

  it.each([
    [null, false],
    ['find', false],
    ['install', true],
    ['verify', true],
  ])('busy %s shows the progress block: %s', (busy, shows) => {
    const card = mountCard({ busy })
    expect([card.find('.progress').exists(), card.find('.actions').exists()]).toEqual([shows, !shows])
  })
})

describe('ModCard results and errors', () => {
  const bad = {
    ok: false,
    checked: 6,
    bad: ['Озвучка гри: content/a.bundle'],
    missing: ['Озвучка відеороликів: content/v.usm'],
  }

  it('shows a failed check in the warning colour, and nothing of it while busy', async () => {
    const card = mountCard({ verified: bad })
    const line = card.find('p.verify')
    expect(line.text()).toBe(
      'Пошкоджено або бракує: Озвучка гри: content/a.bundle, Озвучка відеороликів: content/v.usm. Вимкни цю частину, застосуй і увімкни знову.',
    )
    expect(line.classes('bad')).toBe(true)
    await card.setProps({ busy: 'verify' })
    expect(card.find('p.verify').exists()).toBe(false)
  })

  it('shows a clean check without the warning colour', () => {
    const line = mountCard({ verified: { ok: true, checked: 1, bad: [], missing: [] } }).find('p.verify')
    expect([line.text(), line.classes('bad')]).toEqual(['Файл на місці й цілий.', false])
  })

  it('shows a failed release check unless busy', async () => {
    const error = "Не вдалося перевірити оновлення: Немає зв'язку з сервером релізів: timeout"
    const card = mountCard({ manifest: null, manifestErr: error })
    expect(texts(card, 'p.verify.bad')).toEqual([error])
    await card.setProps({ busy: 'find' })
    expect(card.find('p.verify').exists()).toBe(false)
  })

  it('says when the release needs a newer launcher, and offers no download this launcher cannot make', () => {
    const tooOld = { ...RELEASE, launcher_too_old: true }
    const card = mountCard({ manifest: tooOld, components: [voice({ version: '0.9', action: 'update' }), video()] })
    expect(texts(card, 'p.verify.bad')).toEqual(['Ця версія мода потребує новішого лаунчера.'])
    expect(buttons(card).slice(0, 2)).toEqual([
      ['Оновити', true],
      ['Грати', false],
    ])
    // Switching a copy on again downloads nothing.
    const enable = mountCard({ manifest: tooOld, components: [voice({ state: 'off', action: 'enable' }), video()] })
    expect(buttons(enable)[0]).toEqual(['Застосувати', false])
    expect(mountCard().find('p.verify').exists()).toBe(false)
  })

  it.each([
    ['nothing installed', [voice({ state: 'none', version: null }), video({ state: 'none', version: null })]],
    ['an update waiting for the release', [voice({ version: '0.9', action: 'update' }), video()]],
    ['everything installed', [voice(), video()]],
  ])('offers to check again after a failed release check with %s', async (_, components) => {
    const error = "Не вдалося перевірити оновлення: Немає зв'язку з сервером релізів: timeout"
    const card = mountCard({ manifest: null, manifestErr: error, components })
    expect(texts(card, 'p.verify.bad')).toEqual([error])
    await button(card, 'Перевірити оновлення').trigger('click')
    expect(card.emitted('check')).toHaveLength(1)
    await card.setProps({ checking: true })
    expect(buttons(card)).toContainEqual(['Перевіряю…', true])
  })

  it('claims no copy while none is in the game and no release is known', () => {
    const absent = [voice({ state: 'none', version: null }), video({ state: 'none', version: null })]
    const card = mountCard({ manifest: null, components: absent })
    expect(card.find('h2').text()).toBe('Мод не встановлено')
    expect(buttons(card)).toEqual([['Встановити', true]])
    expect(card.find('.state').text()).toMatch(/^Остання версія мода ще невідома/)
  })
})

describe('ModCard Workshop block', () => {
  const subscribed = (items) => [
    voice({ workshop: true, workshop_items: items }),
    video({ workshop: true, workshop_items: items.slice(0, 1) }),
  ]
  const intro =
    'Мод стоїть ще й через підписку Steam Workshop. Тоді в грі дві копії озвучки, і стара може перебивати нову.'
  const help = (failure) =>
    'Лаунчер відписує сам, коли Steam запущений, а гра закрита.' +
    failure +
    ' Можна й самому: відкрий сторінку в Steam і натисни «Відписатися».'

  it.each([
    [
      ['2938470115'],
      {},
      [intro, help('')],
      [
        ['Відписати автоматично', false],
        ['Відкрити в Steam', false],
        ['Перевірити ще раз', false],
      ],
    ],
    [
      ['11', '22'],
      { wsError: 'Steam не відповів вчасно' },
      [intro, help(' Зараз не вийшло: Steam не відповів вчасно')],
      [
        ['Відписати автоматично', false],
        ['Відкрити в Steam · 11', false],
        ['Відкрити в Steam · 22', false],
        ['Перевірити ще раз', false],
      ],
    ],
    [
      ['11'],
      { wsBusy: true, wsError: 'старе' },
      [intro, 'Відписую через Steam…'],
      [
        ['Відписую…', true],
        ['Відкрити в Steam', false],
        ['Перевірити ще раз', false],
      ],
    ],
  ])('items %j with %j', (items, props, paragraphs, expected) => {
    const card = mountCard({ components: subscribed(items), ...props })
    expect(texts(card, '.ws p')).toEqual(paragraphs)
    expect(buttons(card.find('.ws'))).toEqual(expected)
  })

  it('reports each button', async () => {
    const card = mountCard({ components: subscribed(['11', '22']) })
    await button(card, 'Відписати автоматично').trigger('click')
    await button(card, 'Відкрити в Steam · 22').trigger('click')
    await button(card, 'Перевірити ще раз').trigger('click')
    expect([card.emitted('unsubscribe'), card.emitted('workshop'), card.emitted('refresh')]).toEqual([
      [[]],
      [['22']],
      [[]],
    ])
  })

  it('is not shown without items', () => {
    expect(mountCard().find('.ws').exists()).toBe(false)
  })
})

describe('ModCard foot', () => {
  it.each([
    ['a missing game', { game: MISSING, components: [] }, true, null],
    ['a game that needs the remaster', { game: REMASTER }, true, null],
    [
      'nothing installed',
      { components: [voice({ state: 'none', version: null, action: 'install' })] },
      false,
      'Що у версії 0.10',
    ],
    ['an installed mod', {}, false, 'Що нового у 0.10'],
  ])('%s', (_, props, steps, changesTitle) => {
    const card = mountCard(props)
    expect(card.find('.steps').exists()).toBe(steps)
    if (steps) {
      expect(texts(card, '.steps li')).toEqual([
        '1Лаунчер знаходить гру в Steam, GOG чи Epic і ставить мод у теку mods.',
        '2Сам вмикає українську озвучку й субтитри: українська стає окремою мовою озвучки в налаштуваннях гри.',
        '3Грай, а голоси за репліки лаунчер тихо передасть на сайт.',
      ])
      expect(card.find('.steps code').text()).toBe('mods')
    }
    expect(card.find('.changes').exists()).toBe(Boolean(changesTitle))
    if (changesTitle) {
      expect(card.find('.changes .kicker').text()).toBe(changesTitle)
      expect(texts(card, '.changes li')).toEqual(CHANGES)
    }
  })

  it('shows no change list for a release without changes', () => {
    const card = mountCard({ manifest: { ...RELEASE, manifest: { ...RELEASE.manifest, changes: [] } } })
    expect(card.find('.changes').exists()).toBe(false)
  })
})
