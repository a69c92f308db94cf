import { mount } from '@vue/test-utils'
import { describe, expect, it } from 'vitest'
import ProfileCard from './ProfileCard.vue'

const SITE = 'https://zornivel.org.ua'
const USER = { name: 'лісова Мавка', avatar: null, handle: 'lisova-mavka' }
const medal = (id, tier, rarity) => ({ id, title: `T-${id}`, text: `X-${id}`, icon: id, tier, rarity })
const SEASONED = {
  votes: 137,
  rank: 12,
  voters: 412,
  level: 'Знавець',
  next: { name: 'Майстер', at: 200 },
  streak: 4,
  achievements: 7,
  ach_total: 32,
  ach: [medal('first', 1, 71.5), medal('ten', 2, 0.5), medal('in-game', 3, null), medal('owl', 4), medal('a', 7, 3)],
}
const NEWCOMER = { votes: 0, rank: null, voters: 412, level: 'Новачок', next: null, streak: 0, achievements: 0 }

function card(props = {}) {
  return mount(ProfileCard, {
    props: { site: SITE, keyLike: 'IK_Equals', keyDislike: 'IK_LControl', voting: true, ...props },
    attachTo: document.body,
  })
}

const texts = (wrapper, selector) => wrapper.findAll(selector).map((el) => el.text())
const opened = (wrapper) => (wrapper.emitted('open') ?? []).map(([path]) => path)

describe('ProfileCard signed out', () => {
  it('invites to sign in through the browser', async () => {
    const c = card()
    expect(c.find('section').classes()).toEqual(expect.arrayContaining(['card', 'profile']))
    expect(c.find('.kicker').text()).toBe('Профіль')
    expect(c.find('.logout').exists()).toBe(false)
    expect(c.find('h2').text()).toBe('Ти ще не увійшов')
    const signin = c.find('.signin')
    expect(signin.text()).toBe('Увійти через сайт')
    expect(signin.find('path').attributes('d')).toBe('M14 4h5v16h-5M10 8l4 4-4 4M14 12H4')
    await signin.trigger('click')
    expect(c.emitted('signin')).toHaveLength(1)
    expect(c.text()).not.toContain('Відкрили')
  })

  it('waits for the browser with its button busy', async () => {
    const c = card({ waiting: true })
    expect(c.find('.signin').text()).toBe('Чекаю на браузер…')
    expect(c.find('.signin').attributes('aria-disabled')).toBe('true')
    await c.find('.signin').trigger('click')
    expect(c.emitted('signin')).toBeUndefined()
    expect(c.text()).toContain('Відкрили zornivel.org.ua у браузері. Увійди там, і лаунчер підхопить сам.')
  })

  it('shows a sign-in error unchanged, below the view', () => {
    const c = card({ error: 'Код має вигляд ABCD-EFGH' })
    const paragraphs = c.findAll('section > p')
    expect(paragraphs.at(-1).classes()).toContain('warn')
    expect(paragraphs.at(-1).text()).toBe('Код має вигляд ABCD-EFGH')
    expect(card({ error: '' }).find('.warn').exists()).toBe(false)
  })

  it('opens the code form focused, and sends trimmed codes as typed', async () => {
    const c = card()
    expect(c.find('form').exists()).toBe(false)
    await c.find('.code-link').trigger('click')
    expect(c.find('.code-link').exists()).toBe(false)
    const field = c.find('input.code')
    expect(document.activeElement).toBe(field.element)
    expect(field.attributes()).toMatchObject({
      placeholder: 'ABCD-EFGH',
      maxlength: '12',
      autocomplete: 'off',
      spellcheck: 'false',
    })

    for (const typed of ['   ', '  abcd-efgh ', 'WXYZ1234']) {
      await field.setValue(typed)
      await c.find('form').trigger('submit')
    }
    expect(c.emitted('code')).toEqual([['abcd-efgh'], ['WXYZ1234']])
    expect(field.element.value).toBe('WXYZ1234')
    expect(c.find('form').exists()).toBe(true)
    c.unmount()
  })

  it('points to the page that shows the code', async () => {
    const c = card()
    await c.find('.code-link').trigger('click')
    const line = c.findAll('p.note').at(-1)
    expect(line.text()).toBe(
      'Код показує сторінка zornivel.org.ua/launcher після входу на сайт (або «Мій кабінет» → «Отримати код для лаунчера»).',
    )
    await line.find('button').trigger('click')
    expect(opened(c)).toEqual(['/launcher'])
    c.unmount()
  })
})

describe('ProfileCard signed in', () => {
  it('shows who is linked and opens the profile', async () => {
    const c = card({ user: USER })
    const who = c.find('.who')
    expect(who.attributes('title')).toBe('Відкрити профіль на сайті')
    expect(who.find('.avatar').text()).toBe('Л')
    expect(who.find('.who-name').text()).toBe('лісова Мавка')
    expect(who.find('.who-host').text()).toBe('профіль на zornivel.org.ua ↗')
    await who.trigger('click')
    await c.setProps({ user: { name: 'B', avatar: 'https://pic/b.png' } })
    const img = c.find('.avatar img')
    expect(img.attributes()).toMatchObject({ src: 'https://pic/b.png', alt: '', referrerpolicy: 'no-referrer' })
    await c.find('.who').trigger('click')
    expect(opened(c)).toEqual(['/u/lisova-mavka', '/me'])
  })

  it('signs out at once', async () => {
    const c = card({ user: USER })
    await c.find('.logout').trigger('click')
    expect(c.find('.logout').text()).toBe('Вийти')
    expect(c.emitted('logout')).toHaveLength(1)
  })

  it('shows a seasoned player standing on the site', async () => {
    const c = card({ user: USER, stats: SEASONED, votes: { up: 128, down: 17, total: 145 } })
    expect(texts(c, '.tile b')).toEqual(['137', '№12', '128', '17'])
    expect(texts(c, '.tile span')).toEqual(['голосів', 'місце з 412', 'за', 'проти'])
    expect(c.find('.level').text()).toBe('рівень «Знавець» · до «Майстер» ще 63 · серія 4 дні')
    expect(c.find('.ach-count').element.textContent).toBe('7\u00a0з\u00a032')
    const bar = c.find('[role=progressbar]')
    expect(bar.attributes()).toMatchObject({ 'aria-valuenow': '7', 'aria-valuemin': '0', 'aria-valuemax': '32' })
    expect(bar.find('i').attributes('style')).toContain('width: 22%')

    const medals = c.findAll('.medal')
    expect(medals.map((m) => m.classes().find((k) => k.startsWith('tier-')) ?? 'more')).toEqual([
      'tier-1',
      'tier-2',
      'tier-3',
      'tier-4',
      'tier-1',
      'more',
    ])
    expect(medals.slice(0, 4).map((m) => m.attributes('title'))).toEqual([
      'T-first — X-first · є в 72 % гравців',
      'T-ten — X-ten · є в 0,5 % гравців',
      'T-in-game — X-in-game',
      'T-owl — X-owl',
    ])
    expect(medals[1].find('img').attributes()).toMatchObject({
      src: `${SITE}/assets/ach/ten.webp`,
      alt: '',
      loading: 'lazy',
    })
    await medals[0].find('img').trigger('error')
    expect([medals[0].find('img').element.hidden, medals[1].find('img').element.hidden]).toEqual([true, false])
    expect(medals[2].attributes('style')).toContain('animation-delay: 120ms')
    expect(medals.at(-1).text()).toBe('+2')
    expect(medals.at(-1).attributes('title')).toBe('Усі досягнення')
    expect(c.text()).not.toContain('Перше досягнення')

    await medals[1].trigger('click')
    await medals.at(-1).trigger('click')
    await c.find('.ach-all').trigger('click')
    expect(opened(c)).toEqual(['/achievements#ten', '/u/lisova-mavka', '/u/lisova-mavka'])
  })

  it('shows a new player without medals', () => {
    const c = card({ user: USER, stats: NEWCOMER, votes: null })
    expect(texts(c, '.tile b')).toEqual(['0', '—', '—', '—'])
    expect(texts(c, '.tile span')).toEqual(['голосів', 'місце', 'за', 'проти'])
    expect(c.find('.level').text()).toBe('рівень «Новачок»')
    expect(c.find('.ach-count').element.textContent).toBe('0\u00a0з\u00a00')
    expect(c.find('.ach-bar i').attributes('style')).toContain('width: 0%')
    expect(c.find('.medal').exists()).toBe(false)
    expect(c.find('.ach-none').text()).toBe('Перше досягнення — за перший голос у грі чи на сайті.')
  })

  it.each([
    [1, 'голос'],
    [2, 'голоси'],
    [5, 'голосів'],
    [21, 'голос'],
    [111, 'голосів'],
  ])('labels %d site votes %s', (votes, label) => {
    const c = card({ user: USER, stats: { ...NEWCOMER, votes } })
    expect(c.find('.site-votes span').text()).toBe(label)
  })

  it('has no site block without statistics', () => {
    const c = card({ user: USER, votes: { up: 3, down: 1, total: 4 } })
    expect(texts(c, '.kicker')).toEqual(['Профіль', 'У грі'])
    expect(texts(c, '.tile b')).toEqual(['3', '1'])
    expect(c.find('.ach').exists()).toBe(false)
  })

  it('explains in-game voting with the key caps, or that it is off', async () => {
    const c = card({ user: USER })
    expect(c.find('.how p').text()).toBe('Коли звучить репліка, натисни')
    expect(texts(c, '.how-keys > *')).toEqual(['+', '— якщо репліка звучить добре,', 'Control', '— якщо погано.'])
    await c.setProps({ voting: false })
    expect(c.find('kbd').exists()).toBe(false)
    expect(c.find('.how').text()).toBe(
      'Голосування з гри вимкнено в налаштуваннях: лаунчер нічого не читає з гри й не надсилає.',
    )
  })

  it('says when the site cannot be reached, keeping the last statistics', () => {
    const c = card({ user: USER, stats: SEASONED, offline: true })
    expect(c.text()).toContain('Сайт зараз недоступний, лічильники оновляться пізніше.')
    expect(c.find('.site-votes b').text()).toBe('137')
    expect(card({ user: USER }).text()).not.toContain('Сайт зараз недоступний')
  })

  it.each([
    [false, 'Увійти знову', false],
    [true, 'Чекаю на браузер…', true],
  ])('after a lost sign-in (waiting %s) offers %s', async (waiting, label, disabled) => {
    const c = card({ user: USER, stats: SEASONED, authLost: true, waiting })
    expect(c.find('.warn p').text()).toBe(
      'Сесія лаунчера завершилась. Голоси чекають у черзі: увійди знову, і вони підуть на сайт.',
    )
    // The way back stands with the warning.
    const again = c.find('.warn button')
    expect(again.text()).toBe(label)
    expect(again.attributes('aria-disabled') === 'true').toBe(disabled)
    await again.trigger('click')
    expect(c.emitted('signin')?.length ?? 0).toBe(disabled ? 0 : 1)
  })

  it('has neither the warning nor the footer while the sign-in holds', () => {
    const c = card({ user: USER, stats: SEASONED })
    expect(c.find('.warn').exists()).toBe(false)
    expect(c.find('.lost').exists()).toBe(false)
    expect(c.findAll('button').map((b) => b.text())).not.toContain('Увійти знову')
  })
})
