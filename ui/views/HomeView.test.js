import { describe, it, expect } from 'vitest'
import { mount, RouterLinkStub } from '@vue/test-utils'
import HomeView from './HomeView.vue'

const wrapper = mount(HomeView, { global: { stubs: { RouterLink: RouterLinkStub } } })

describe('HomeView', () => {
  it('shows logo, subtitle, text and the Get Started link to sessions', () => {
    expect(wrapper.find('img').attributes('alt')).toBe('Quillory Logo')
    expect(wrapper.find('.home-subtitle').text()).toBe('Visual AI Prompt Chaining')
    expect(wrapper.find('.home-text').text()).toBe(
      'Design, test, and chain AI prompts visually. Create powerful workflows with a simple drag-and-drop interface.',
    )
    const link = wrapper.findComponent(RouterLinkStub)
    expect(link.text()).toBe('Get Started')
    expect(link.props('to')).toBe('/sessions')
  })

  it('draws the five background lines stretched over 1000 by 1000 units', () => {
    const svg = wrapper.find('svg')
    expect(svg.attributes()).toMatchObject({ viewBox: '0 0 1000 1000', preserveAspectRatio: 'none' })
    const lines = svg.findAll('path').map((p) => [
      p.attributes('d'),
      p.element.style.opacity,
      p.element.style.animationDuration,
      p.element.style.animationDelay,
    ])
    expect(lines).toEqual([
      ['M-100,500 C200,400 400,200 500,100 S700,0 1000,0', '0.15', '40s', '0s'],
      ['M300,1100 C400,900 600,800 800,700 S900,500 1200,400', '0.1', '35s', '-8s'],
      ['M400,0 C500,200 700,300 900,400 S1000,500 1200,600', '0.2', '45s', '-16s'],
      ['M-100,300 C100,400 300,600 400,800 S600,900 800,1100', '0.12', '38s', '-24s'],
      ['M1200,500 C900,400 700,200 500,100 S300,50 100,0', '0.18', '42s', '-32s'],
    ])
  })
})
