import { enableAutoUnmount, mount } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { FALLBACK_ERROR } from '../format.js'
import SettingsPanel from './SettingsPanel.vue'
import { SETTINGS as PLAIN_SETTINGS } from '../testing/fake-api.js'

// Each panel listens on the document; none outlives its test.
enableAutoUnmount(afterEach)
beforeEach(() => vi.useFakeTimers())
afterEach(() => vi.useRealTimers())

const SETTINGS = { ...PLAIN_SETTINGS, tray: false }

const later = (ms, settle) => new Promise((resolve, reject) => setTimeout(() => settle(resolve, reject), ms))

// A repair answers `fix[name]`, or fails with `fix[name + 'Error']` when that is given.
const repairAnswer = (fix, name) =>
  later(400, (resolve, reject) => (`${name}Error` in fix ? reject(fix[`${name}Error`]) : resolve(fix[name])))

// A fake client whose answers arrive after the given delays, as the launcher's do.
// `saves[n]` answers the n-th save: a delay, and a failure to reject with.
// `lookupDelays[key]` delays the conflict lookup of that key.
function fakeApi({ conflicts = {}, lookupDelays = {}, saves = [], fix = {} } = {}) {
  let saved = 0
  return {
    keyConflicts: vi.fn((key) => later(lookupDelays[key] ?? 0, (resolve) => resolve(conflicts[key] ?? []))),
    saveSettings: vi.fn((settings) => {
      const { delay = 0, failure } = saves[saved++] ?? {}
      return later(delay, (resolve, reject) =>
        failure === undefined ? resolve({ settings: { ...settings }, warnings: [`w${saved}`] }) : reject(failure),
      )
    }),
    fixLaunchFlag: vi.fn(() => repairAnswer(fix, 'flag')),
    fixShortcuts: vi.fn(() => repairAnswer(fix, 'cuts')),
  }
}

async function panel(props = {}, api = fakeApi()) {
  const wrapper = mount(SettingsPanel, {
    props: { api, settings: SETTINGS, gameDir: SETTINGS.game_dir, pending: 0, store: 'steam', ...props },
  })
  await vi.runAllTimersAsync()
  return { wrapper, api }
}

const likeChoice = (w) => w.find('#key-like')
const dislikeChoice = (w) => w.find('#key-dislike')
const votingSwitch = (w) => w.findAll('.switch input').at(0)
const switchOf = (w, field) => w.find(`.sw-${field}`)
const savedRecords = (w) => (w.emitted('saved') ?? []).map(([settings, warnings]) => [settings.key_like, warnings])

describe('SettingsPanel keys', () => {
  it('looks up the conflicts of both keys when it opens and names the actions', async () => {
    const api = fakeApi({ conflicts: { IK_Equals: ['SkipCutscene', 'Journal'], IK_Minus: [] } })
    const { wrapper } = await panel({}, api)
    expect(api.keyConflicts.mock.calls).toEqual([['IK_Equals'], ['IK_Minus']])
    expect(api.saveSettings).not.toHaveBeenCalled()
    expect(wrapper.findAll('.key-warn').map((p) => p.text())).toEqual([
      'У грі ця клавіша вже має дію: пропуск сцени, Journal',
    ])
  })

  it('offers the 87 keys by their labels and shows the chosen key on its cap', async () => {
    const { wrapper } = await panel()
    const options = likeChoice(wrapper).findAll('option')
    expect(options).toHaveLength(87)
    expect([options[0].text(), options[0].element.value]).toEqual(['A', 'IK_A'])
    expect(options.find((o) => o.element.value === 'IK_LControl').text()).toBe('Лівий Ctrl')
    expect(wrapper.findAll('.key-row kbd').map((k) => k.text())).toEqual(['+', '−'])
    expect(wrapper.findAll('.lbl').map((l) => l.text())).toEqual(['Тека з грою', 'Голос «за»', 'Голос «проти»'])
  })

  it('saves the whole form at once when a key changes, and looks the conflicts up again', async () => {
    const api = fakeApi({ conflicts: { IK_S: ['SkipCutscene'] } })
    const { wrapper } = await panel({}, api)
    await likeChoice(wrapper).setValue('IK_S')
    expect(api.saveSettings.mock.calls).toEqual([[{ ...SETTINGS, key_like: 'IK_S' }]])
    await vi.runAllTimersAsync()
    expect(wrapper.emitted('saved')).toEqual([[{ ...SETTINGS, key_like: 'IK_S' }, ['w1']]])
    expect(api.keyConflicts.mock.calls.slice(2)).toEqual([['IK_S'], ['IK_Minus']])
    expect(wrapper.find('.key-warn').text()).toBe('У грі ця клавіша вже має дію: пропуск сцени')
    expect(wrapper.find('.key-row kbd').text()).toBe('S')
  })

  it('sends nothing while both keys are the same, and saves again once they differ', async () => {
    const { wrapper, api } = await panel()
    await likeChoice(wrapper).setValue('IK_Minus')
    expect(wrapper.find('.save-error').text()).toBe('Клавіші «за» і «проти» мають бути різні')
    expect(wrapper.findAll('.key-row kbd').map((k) => k.text())).toEqual(['−', '−'])
    expect(api.saveSettings).not.toHaveBeenCalled()
    expect(api.keyConflicts).toHaveBeenCalledTimes(2)

    await dislikeChoice(wrapper).setValue('IK_E')
    expect(wrapper.find('.save-error').exists()).toBe(false)
    expect(api.saveSettings.mock.calls).toEqual([[{ ...SETTINGS, key_like: 'IK_Minus', key_dislike: 'IK_E' }]])
  })

  it.each([
    ['Невідома клавіша', 'Невідома клавіша'],
    [new Error('Гра запущена'), 'Гра запущена'],
    [{ code: 5 }, FALLBACK_ERROR],
  ])('shows a failed save (%o) under the keys and keeps the change', async (failure, text) => {
    const { wrapper } = await panel({}, fakeApi({ saves: [{ failure }] }))
    await likeChoice(wrapper).setValue('IK_Q')
    await vi.runAllTimersAsync()
    expect(wrapper.find('.save-error').text()).toBe(text)
    expect(wrapper.emitted('saved')).toBeUndefined()
    expect(likeChoice(wrapper).element.value).toBe('IK_Q')

    await likeChoice(wrapper).setValue('IK_R')
    expect(wrapper.find('.save-error').exists()).toBe(false)
  })

  it('leaves the conflict lists as they were when a lookup fails, skipping the second', async () => {
    const api = fakeApi({ conflicts: { IK_Equals: ['Panel'] } })
    const { wrapper } = await panel({}, api)
    api.keyConflicts.mockClear()
    api.keyConflicts.mockRejectedValueOnce('no bindings')
    await likeChoice(wrapper).setValue('IK_S')
    await vi.runAllTimersAsync()
    expect(api.keyConflicts.mock.calls).toEqual([['IK_S']])
    expect(wrapper.find('.key-warn').text()).toBe('У грі ця клавіша вже має дію: панель')
    expect(wrapper.find('.save-error').exists()).toBe(false)
  })

  it('shows the conflicts of the latest keys when lookups answer out of order', async () => {
    const api = fakeApi({ conflicts: { IK_S: ['SkipCutscene'] }, lookupDelays: { IK_S: 300 } })
    const { wrapper } = await panel({}, api)
    await likeChoice(wrapper).setValue('IK_S')
    await likeChoice(wrapper).setValue('IK_A')
    await vi.runAllTimersAsync()
    expect(api.keyConflicts.mock.calls.slice(2).map(([key]) => key)).toEqual(['IK_S', 'IK_A', 'IK_Minus'])
    expect(wrapper.find('.key-warn').exists()).toBe(false)
  })

  it('never takes settings from its parent after it opened', async () => {
    const { wrapper, api } = await panel()
    await wrapper.setProps({ settings: { ...SETTINGS, key_like: 'IK_K', voting: false } })
    expect(likeChoice(wrapper).element.value).toBe('IK_Equals')
    expect(votingSwitch(wrapper).element.checked).toBe(true)
    expect(api.saveSettings).not.toHaveBeenCalled()
  })
})

describe('SettingsPanel save answers', () => {
  it.each([
    ['the older answers last', [300, 100]],
    ['the older answers first', [100, 300]],
  ])('takes only the later of two quick saves when %s', async (_, delays) => {
    const api = fakeApi({ saves: delays.map((delay) => ({ delay })) })
    const { wrapper } = await panel({}, api)
    await likeChoice(wrapper).setValue('IK_Q')
    await likeChoice(wrapper).setValue('IK_W')
    await vi.advanceTimersByTimeAsync(150)
    await vi.runAllTimersAsync()
    expect(api.saveSettings).toHaveBeenCalledTimes(2)
    expect(savedRecords(wrapper)).toEqual([['IK_W', ['w2']]])
  })

  it('drops a late failure of an older save', async () => {
    const api = fakeApi({ saves: [{ delay: 300, failure: 'Невідома клавіша' }, { delay: 100 }] })
    const { wrapper } = await panel({}, api)
    await likeChoice(wrapper).setValue('IK_Q')
    await likeChoice(wrapper).setValue('IK_W')
    await vi.runAllTimersAsync()
    expect(savedRecords(wrapper)).toEqual([['IK_W', ['w2']]])
    expect(wrapper.find('.save-error').exists()).toBe(false)
  })

  it('drops an older answer that arrives after the keys were made equal', async () => {
    const { wrapper } = await panel({}, fakeApi({ saves: [{ delay: 300 }] }))
    await likeChoice(wrapper).setValue('IK_Q')
    await likeChoice(wrapper).setValue('IK_Minus')
    await vi.runAllTimersAsync()
    expect(wrapper.emitted('saved')).toBeUndefined()
    expect(wrapper.find('.save-error').text()).toBe('Клавіші «за» і «проти» мають бути різні')
  })
})

describe('SettingsPanel voting switch', () => {
  it('switches off at once when no vote waits', async () => {
    const { wrapper, api } = await panel({ pending: 0 })
    await votingSwitch(wrapper).setValue(false)
    expect(wrapper.find('.ask-off').exists()).toBe(false)
    expect(api.saveSettings.mock.calls).toEqual([[{ ...SETTINGS, voting: false }]])
  })

  it.each([
    [1, '1 голос ще не надіслано. Вимкнути голосування і видалити його?'],
    [3, '3 голоси ще не надіслано. Вимкнути голосування і видалити їх?'],
    [21, '21 голос ще не надіслано. Вимкнути голосування і видалити їх?'],
    [12, '12 голосів ще не надіслано. Вимкнути голосування і видалити їх?'],
  ])('with %d votes waiting asks first and saves nothing', async (pending, question) => {
    const { wrapper, api } = await panel({ pending })
    await votingSwitch(wrapper).setValue(false)
    await vi.runAllTimersAsync()
    expect(wrapper.find('.ask-off p').text()).toBe(question)
    expect(votingSwitch(wrapper).element.checked).toBe(true)
    expect(api.saveSettings).not.toHaveBeenCalled()
    expect(wrapper.find('.sw-pad input').element.disabled).toBe(false)
  })

  it('saves voting off only once the player confirms', async () => {
    const { wrapper, api } = await panel({ pending: 3 })
    await votingSwitch(wrapper).setValue(false)
    const [off, keep] = wrapper.findAll('.ask-off button')
    expect([off.text(), keep.text()]).toEqual(['Вимкнути', 'Залишити'])
    expect(off.classes()).toContain('primary')
    await off.trigger('click')
    expect(wrapper.find('.ask-off').exists()).toBe(false)
    expect(api.saveSettings.mock.calls).toEqual([[{ ...SETTINGS, voting: false }]])
    expect(votingSwitch(wrapper).element.checked).toBe(false)
  })

  it('keeps voting on when the player declines', async () => {
    const { wrapper, api } = await panel({ pending: 3 })
    await votingSwitch(wrapper).setValue(false)
    await wrapper.findAll('.ask-off button').at(1).trigger('click')
    await vi.runAllTimersAsync()
    expect(wrapper.find('.ask-off').exists()).toBe(false)
    expect(votingSwitch(wrapper).element.checked).toBe(true)
    expect(api.saveSettings).not.toHaveBeenCalled()
  })

  it('closes only the question with Escape, keeping voting on', async () => {
    const { wrapper, api } = await panel({ pending: 3 }, fakeApi())
    await votingSwitch(wrapper).setValue(false)
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }))
    await vi.runAllTimersAsync()
    expect([wrapper.find('.ask-off').exists(), wrapper.emitted('close')]).toEqual([false, undefined])
    expect(votingSwitch(wrapper).element.checked).toBe(true)
    expect(api.saveSettings).not.toHaveBeenCalled()
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }))
    expect(wrapper.emitted('close')).toHaveLength(1)
  })

  it('switches back on without a question, closing an open one', async () => {
    const { wrapper, api } = await panel({ pending: 2, settings: { ...SETTINGS, voting: false } })
    await votingSwitch(wrapper).setValue(true)
    expect(api.saveSettings.mock.calls).toEqual([[{ ...SETTINGS, voting: true }]])
    expect(wrapper.find('.ask-off').exists()).toBe(false)
  })

  it('explains the switch with the key caps, or that nothing is read', async () => {
    const { wrapper } = await panel()
    const note = () => wrapper.find('.switch .sw-note')
    expect(note().text()).toBe('+ і − на репліці, голоси йдуть у твій профіль')
    expect(note().findAll('kbd').map((k) => k.text())).toEqual(['+', '−'])
    expect(switchOf(wrapper, 'hints').find('.sw-note').text()).toBe('«+ за · − проти» під реплікою')
    await votingSwitch(wrapper).setValue(false)
    expect(note().text()).toBe('вимкнено: клавіш немає, лаунчер нічого не читає з гри й не надсилає')
  })

  it('locks the keys, the pad and the hints while voting is off, and nothing else', async () => {
    const { wrapper, api } = await panel({ settings: { ...SETTINGS, voting: false } })
    expect([likeChoice(wrapper), dislikeChoice(wrapper)].map((s) => s.element.disabled)).toEqual([true, true])
    expect(wrapper.findAll('.key-block').every((b) => b.classes('dim'))).toBe(true)
    const fields = ['pad', 'hints', 'autostart', 'tray', 'auto_update', 'stats']
    expect(fields.map((f) => switchOf(wrapper, f).find('input').element.disabled)).toEqual([
      true,
      true,
      false,
      false,
      false,
      false,
    ])
    expect(fields.map((f) => switchOf(wrapper, f).classes('dim'))).toEqual([true, true, false, false, false, false])

    await switchOf(wrapper, 'tray').find('input').setValue(true)
    expect(api.saveSettings.mock.calls).toEqual([[{ ...SETTINGS, voting: false, tray: true }]])
  })

  it.each([
    ['pad', 'Голосування геймпадом', 'у діалогах і сценах: хрестовина → за, ← проти'],
    ['autostart', 'Запускати разом з Windows', 'тихо, лише значок у треї'],
    ['tray', 'Згортати в трей', 'хрестик ховає вікно, голоси далі йдуть на сайт'],
    [
      'auto_update',
      'Оновлювати мод у фоні',
      'нова версія завантажується сама, навіть під час гри, і ставиться, коли гру закрито',
    ],
    [
      'stats',
      'Анонімна статистика',
      'раз на день: випадковий номер копії, версії лаунчера й мода, магазин. Без імені й акаунта',
    ],
  ])('saves the switch %s ("%s")', async (field, label, note) => {
    const { wrapper, api } = await panel()
    const row = switchOf(wrapper, field)
    expect([row.find('.sw-label').text(), row.find('.sw-note').text()]).toEqual([label, note])
    await row.find('input').setValue(!SETTINGS[field])
    expect(api.saveSettings.mock.calls).toEqual([[{ ...SETTINGS, [field]: !SETTINGS[field] }]])
  })
})

describe('SettingsPanel repairs', () => {
  const FLAG_RUNNING = (client) =>
    `Щоб голоси з гри доходили, лаунчер допише параметр запуску -debugscripts у ${client}. Закрий ${client}, і за хвилину це станеться само. Або запускай гру кнопкою «Грати».`
  const FLAG_FAILED = (client, place) =>
    `Не вдалося дописати -debugscripts у параметри запуску ${client}. Запускай гру кнопкою «Грати» або додай -debugscripts у ${place}.`

  it.each([
    ['client_running', 'steam', FLAG_RUNNING('Steam')],
    ['client_running', 'epic', FLAG_RUNNING('Epic Games Launcher')],
    ['failed', 'steam', FLAG_FAILED('Steam', 'Steam: Властивості → Параметри запуску')],
    ['failed', 'epic', FLAG_FAILED('Epic Games Launcher', 'Epic Games Launcher')],
    ['failed', 'gog', FLAG_FAILED('GOG Galaxy', 'GOG Galaxy')],
    ['present', 'steam', null],
    ['written', 'gog', null],
    [null, 'steam', null],
  ])('with the launch option %s in %s hints %j', async (launchFlag, store, hint) => {
    const { wrapper } = await panel({ launchFlag, store, settings: { ...SETTINGS, voting: false } })
    const block = wrapper.find('.flag-hint')
    expect(block.exists()).toBe(hint !== null)
    if (hint) {
      expect(block.find('p').text()).toBe(hint)
      expect(block.find('button').text()).toBe('Дописати зараз')
    }
  })

  const CUTS = 'Гра не зі Steam, GOG чи Epic: голоси з гри доходять, лише коли вона запущена з -debugscripts. Кнопка «Грати» робить це сама.'
  it.each([
    ['fix', true, `${CUTS} Ярлик гри на робочому столі запускає її без параметра.`, 'Виправити ярлик'],
    ['none', true, CUTS, 'Створити ярлик «Відьмак 3»'],
    ['ok', true, null],
    [null, true, null],
    ['fix', false, null],
  ])('with shortcuts %s and voting %s hints %j', async (shortcuts, voting, hint, button) => {
    const { wrapper } = await panel({ shortcuts, store: 'unknown', settings: { ...SETTINGS, voting } })
    const block = wrapper.find('.cut-hint')
    expect(block.exists()).toBe(hint !== null)
    if (hint) expect([block.find('p').text(), block.find('button').text()]).toEqual([hint, button])
  })

  it.each([
    [{ flag: 'Параметр -debugscripts дописано в Steam.' }, 'Параметр -debugscripts дописано в Steam.', false],
    [{ flag: 'Параметр -debugscripts уже є в GOG Galaxy.' }, 'Параметр -debugscripts уже є в GOG Galaxy.', false],
    [{ flag: 'Steam ще працює, тож параметр не дописано.' }, 'Steam ще працює, тож параметр не дописано.', true],
    [{ flag: 'Не знайдено Steam, параметр не дописано.' }, 'Не знайдено Steam, параметр не дописано.', true],
    [{ flagError: 'Гра запущена' }, 'Гра запущена', true],
    [{ flagError: 42 }, FALLBACK_ERROR, true],
  ])('reports the launch-option repair %j as %s (failure %s)', async (fix, text, bad) => {
    const api = fakeApi({ fix })
    const { wrapper } = await panel({ launchFlag: 'failed', shortcuts: 'fix' }, api)
    await wrapper.find('.flag-hint button').trigger('click')
    await vi.runAllTimersAsync()
    expect(api.fixLaunchFlag).toHaveBeenCalledTimes(1)
    expect(wrapper.emitted('fixed')).toEqual([[text, bad]])
  })

  it.each([
    [{ cuts: 'Ярлик гри виправлено.' }, 'Ярлик гри виправлено.', false],
    [{ cuts: 'Нічого не вийшло' }, 'Нічого не вийшло', false],
    [{ cutsError: 'Немає робочого столу' }, 'Немає робочого столу', true],
  ])('reports the shortcut repair %j as %s (failure %s)', async (fix, text, bad) => {
    const { wrapper } = await panel({ shortcuts: 'fix', store: 'unknown' }, fakeApi({ fix }))
    await wrapper.find('.cut-hint button').trigger('click')
    await vi.runAllTimersAsync()
    expect(wrapper.emitted('fixed')).toEqual([[text, bad]])
  })

  it('runs one repair at a time, both buttons disabled meanwhile', async () => {
    const api = fakeApi({ fix: { flag: 'Параметр -debugscripts дописано в Steam.' } })
    // Both hints at once cannot come from one game, but both buttons share the guard.
    const { wrapper } = await panel({ launchFlag: 'client_running', shortcuts: 'none' }, api)
    const buttons = () => [wrapper.find('.flag-hint button'), wrapper.find('.cut-hint button')]
    await buttons()[0].trigger('click')
    expect(buttons().map((b) => b.element.disabled)).toEqual([true, true])
    await buttons()[1].trigger('click')
    await buttons()[0].trigger('click')
    await vi.advanceTimersByTimeAsync(400)
    expect(buttons().map((b) => b.element.disabled)).toEqual([false, false])
    expect([api.fixLaunchFlag.mock.calls.length, api.fixShortcuts.mock.calls.length]).toEqual([1, 0])
  })

  it('clears the guard after a failed repair', async () => {
    const api = fakeApi({ fix: { flagError: 'Гра запущена' } })
    const { wrapper } = await panel({ launchFlag: 'failed' }, api)
    await wrapper.find('.flag-hint button').trigger('click')
    await vi.runAllTimersAsync()
    expect(wrapper.find('.flag-hint button').element.disabled).toBe(false)
  })
})

describe('SettingsPanel frame', () => {
  it('shows the folder and asks for another, re-applies and closes', async () => {
    const { wrapper } = await panel({ canConfigure: true })
    expect(wrapper.find('section').classes()).toEqual(expect.arrayContaining(['card', 'panel']))
    expect([wrapper.find('.kicker').text(), wrapper.find('h2').text()]).toEqual(['Налаштування', 'Гра і лаунчер'])
    const path = wrapper.find('.folder .path')
    expect([path.text(), path.attributes('title')]).toEqual([SETTINGS.game_dir, SETTINGS.game_dir])
    const click = (text) =>
      wrapper
        .findAll('button')
        .find((b) => b.text() === text)
        .trigger('click')
    await click('Змінити…')
    await click('Застосувати до гри ще раз')
    await click('Готово')
    expect(Object.keys(wrapper.emitted()).filter((e) => ['pick', 'configure', 'close'].includes(e))).toEqual([
      'pick',
      'configure',
      'close',
    ])
    expect(wrapper.find('.note').text()).toBe(
      'Лаунчер вмикає озвучку PL і текст UA та прописує клавіші у Документи\\The Witcher 3. Перед першою зміною робить копію файлів *.zornivel-before.',
    )
    expect(wrapper.findAll('.note code').map((c) => c.text())).toEqual(['Документи\\The Witcher 3', '*.zornivel-before'])
  })

  const DOWNLOADING = {
    component: 'voice',
    component_name: 'Озвучка гри',
    file: '',
    phase: 'download',
    done_bytes: 1_200_000_000,
    total_bytes: 4_112_934_488,
    speed_bps: 0,
    eta_s: 0,
  }
  it.each([
    ['install', 'Встановлення'],
    ['verify', 'Перевірка файлів'],
  ])('while busy with %s shows its progress and keeps the folder and the game files as they are', async (busy, label) => {
    const { wrapper } = await panel({ canConfigure: true, busy, progress: DOWNLOADING })
    const running = wrapper.find('.running')
    expect([running.find('.lbl').text(), running.find('.progress-text').text()]).toEqual([
      label,
      'Озвучка гри: завантажую 1,20 ГБ з 4,11 ГБ',
    ])
    const disabled = () => ['.folder button', '.reapply'].map((s) => wrapper.find(s).element.disabled)
    expect(disabled()).toEqual([true, true])
    await wrapper.setProps({ busy: null, progress: null })
    expect([wrapper.find('.running').exists(), ...disabled()]).toEqual([false, false, false])
  })

  it('says when no folder is chosen, and cannot re-apply without our voice-over', async () => {
    const { wrapper } = await panel({ gameDir: null, canConfigure: false })
    const path = wrapper.find('.folder .path')
    expect([path.text(), path.attributes('title')]).toEqual(['не вибрано', undefined])
    expect(wrapper.find('.reapply').element.disabled).toBe(true)
  })
})
