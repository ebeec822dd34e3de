import { describe, it, expect } from 'vitest'
import { mount } from '@vue/test-utils'
import HelpView from './HelpView.vue'

const wrapper = mount(HelpView)
const sections = wrapper.findAll('section')
const text = (el) => el.element.textContent

describe('HelpView', () => {
  it('has the title and the five section headings in order', () => {
    expect(wrapper.find('h1').text()).toBe('Quillory Help Guide')
    expect(sections.map((s) => s.find('h2').text())).toEqual([
      'About Quillory',
      'Getting Started with Ollama',
      'Using Sessions',
      'Application Settings',
      'Troubleshooting',
    ])
  })

  it.each([
    [0, ['Quillory is a visual AI prompt chaining tool designed to help you create AI workflows easily. The application connects to local AI models through Ollama.'], 'ol', []],
    [1, ['Quillory requires Ollama to use local AI models:', 'Once Ollama is running, Quillory will automatically detect it and show available models.'], 'ol', [
      'Install Ollama from ollama.com',
      'Start the Ollama service on your system',
      'Pull your first model with: ollama pull llama2',
    ]],
    [2, ['Sessions allow you to manage different AI conversation flows:'], 'ul', [
      'Navigate to the Sessions page to view your existing sessions',
      'Create new sessions for different projects or workflows',
      'Open a session to begin working with AI models',
    ]],
    [3, ['The Settings page allows you to configure:', 'Make sure to save your settings after making changes.'], 'ul', [
      'Default AI models',
      'Application preferences',
      'Connection settings',
    ]],
    [4, ['If you encounter issues:'], 'ul', [
      'Ensure Ollama is installed and running',
      'Check that you have pulled at least one model through Ollama',
      'Verify your network connection if connecting to remote instances',
      "Restart the application if settings changes don't take effect",
    ]],
  ])('section %i has its exact texts', (i, paragraphs, listTag, items) => {
    expect(sections[i].findAll('p').map(text)).toEqual(paragraphs)
    expect(sections[i].findAll(`${listTag} > li`).map(text)).toEqual(items)
  })

  it('sets the page names in bold, the command as code and the link in a new window', () => {
    expect(sections[2].find('li strong').text()).toBe('Sessions')
    expect(sections[3].find('p strong').text()).toBe('Settings')
    expect(sections[1].find('li code').text()).toBe('ollama pull llama2')
    expect(sections[1].find('a').attributes()).toMatchObject({
      href: 'https://ollama.com/download',
      target: '_blank',
    })
  })
})
