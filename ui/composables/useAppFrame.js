// What the app shell shows, derived from the route and the Ollama state.
import { computed, unref } from 'vue'

export function shouldShowHeader(routeName) {
  return routeName !== 'editor'
}

export function shouldShowOllamaBanner({ isInitialized, isOllamaAvailable, routeName }) {
  return Boolean(isInitialized) && !isOllamaAvailable && routeName === 'home'
}

export function useAppFrame(route, { isInitialized, isOllamaAvailable }) {
  const showHeader = computed(() => shouldShowHeader(route.name))
  const showOllamaBanner = computed(() =>
    shouldShowOllamaBanner({
      isInitialized: unref(isInitialized),
      isOllamaAvailable: unref(isOllamaAvailable),
      routeName: route.name,
    }),
  )
  return { showHeader, showOllamaBanner }
}
