import { mount } from '@vue/test-utils'
import { describe, expect, it } from 'vitest'
import GameConfirm from './GameConfirm.vue'

const STEAM = {
  dir: 'D:\\SteamLibrary\\steamapps\\common\\The Witcher 3',
  store: 'steam',
  status: 'found',
  message: null,
}
const REMASTER = {
  dir: 'C:\\GOG Games\\The Witcher 3 Wild Hunt GOTY',
  store: 'gog',
  status: 'remaster',
  message: 'Потрібен ремастер (next-gen): онови «Відьмака 3» до найновішої версії',
}
const ELSEWHERE = { dir: 'E:\\Games\\Witcher 3', store: 'unknown', status: 'found', message: null }

const card = (props) => mount(GameConfirm, { props })
const buttons = (wrapper) =>
  wrapper
    .findAll('button')
    .map((b) => [
      b.text(),
      b.classes('primary'),
      b.attributes('disabled') !== undefined || b.attributes('aria-disabled') === 'true',
    ])

describe('GameConfirm', () => {
  it('with no copy found asks where the game is', () => {
    const wrapper = card({ options: [] })
    expect(wrapper.find('.kicker').text()).toBe('Перший запуск')
    expect(wrapper.find('h2').text()).toBe('Де лежить гра?')
    expect(wrapper.findAll('.lead').map((p) => p.text())).toEqual([
      "Гру на цьому комп'ютері не знайшли. Якщо «Відьмак 3» ще не встановлений, спершу поставте його в Steam, GOG чи Epic Games: мод і голосування з'являться тут, щойно гра буде на диску.",
      'Уже встановлена в іншому місці? Вкажіть теку «Відьмака 3»: у ній є bin\\x64_dx12\\witcher3.exe.',
    ])
    expect(wrapper.find('.lead code').text()).toBe('bin\\x64_dx12\\witcher3.exe')
    expect(wrapper.find('.copies').exists()).toBe(false)
    expect(buttons(wrapper)).toEqual([
      ['Вибрати теку гри…', true, false],
      ['Знайти ще раз', false, false],
    ])
  })

  it('while searching shows the search button busy', () => {
    expect(buttons(card({ options: [], searching: true }))[1]).toEqual(['Шукаю…', false, true])
  })

  it('with one copy asks whether it is the game', () => {
    const wrapper = card({ options: [STEAM] })
    expect(wrapper.find('h2').text()).toBe('Це ваша гра?')
    expect(wrapper.find('.lead').text()).toBe("Знайшли «Відьмака 3» на цьому комп'ютері. Мод стане саме сюди.")
    expect(buttons(wrapper)).toEqual([
      ['Так, це вона', true, false],
      ['Ні, вибрати іншу теку…', false, false],
    ])
    expect(wrapper.find('.btn.link').exists()).toBe(true)
    const path = wrapper.find('.path')
    expect([path.text(), path.attributes('title')]).toEqual([STEAM.dir, STEAM.dir])
    expect(wrapper.find('.badge').text()).toBe('Steam')
  })

  it('with several copies lists them in order, the older edition with its warning and no way to take it', () => {
    const wrapper = card({ options: [STEAM, REMASTER, ELSEWHERE] })
    expect(wrapper.find('h2').text()).toBe('Яка з цих копій ваша гра?')
    const rows = wrapper.findAll('.copy')
    expect(rows.map((row) => row.find('.path').text())).toEqual([STEAM.dir, REMASTER.dir, ELSEWHERE.dir])
    expect(rows.map((row) => row.find('.badge').exists() && row.find('.badge').text())).toEqual(['Steam', 'GOG', false])
    expect(rows.map((row) => row.find('.warn').exists() && row.find('.warn').text())).toEqual([
      false,
      REMASTER.message,
      false,
    ])
    expect(buttons(wrapper)).toEqual([
      ['Ця', true, false],
      ['Ця', true, true],
      ['Ця', true, false],
      ['Ні, вибрати іншу теку…', false, false],
    ])
  })

  it('reports the copy taken, the folder button and the search', async () => {
    const several = card({ options: [STEAM, REMASTER] })
    await several.findAll('.copy button')[0].trigger('click')
    await several.findAll('.copy button')[1].trigger('click')
    await several.find('.btn.link').trigger('click')
    expect(several.emitted('take')).toEqual([[STEAM.dir]])
    expect(several.emitted('pick')).toEqual([[]])

    const none = card({ options: [] })
    await none.findAll('button')[1].trigger('click')
    expect(none.emitted('find')).toEqual([[]])
  })
})
