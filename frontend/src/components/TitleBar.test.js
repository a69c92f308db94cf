import { mount } from '@vue/test-utils'
import { describe, expect, it } from 'vitest'
import TitleBar from './TitleBar.vue'

describe('TitleBar', () => {
  it.each([
    [{ version: '0.3.2' }, 'лаунчер 0.3.2'],
    [{ version: '0.1.6', mock: true }, 'лаунчер 0.1.6 · демо'],
    [{}, 'лаунчер '],
  ])('with %j reads %j', (props, line) => {
    const bar = mount(TitleBar, { props })
    expect(bar.find('.name').text()).toBe('Веларин')
    expect(bar.find('.ver').element.textContent).toBe(line)
  })

  it('lets the whole left block drag the window, and no button', () => {
    const bar = mount(TitleBar, { props: { version: '0.3.2' } })
    for (const selector of ['.titlebar', '.brand', '.logo', '.name', '.ver']) {
      expect(bar.find(selector).attributes('data-zv-drag-region')).toBe('')
    }
    const buttons = bar.findAll('button')
    expect(buttons.map((b) => b.attributes('data-zv-drag-region'))).toEqual([undefined, undefined])
    expect(buttons.map((b) => [b.attributes('title'), b.attributes('aria-label')])).toEqual([
      ['Згорнути', 'Згорнути'],
      ['Закрити', 'Закрити'],
    ])
    expect(bar.find('.logo').attributes('alt')).toBe('')
  })

  it('asks to minimise and to close', async () => {
    const bar = mount(TitleBar)
    await bar.find('[aria-label="Згорнути"]').trigger('click')
    await bar.find('[aria-label="Закрити"]').trigger('click')
    expect(Object.keys(bar.emitted())).toEqual(expect.arrayContaining(['minimize', 'close']))
    expect([bar.emitted('minimize').length, bar.emitted('close').length]).toEqual([1, 1])
  })
})
