import { createApp } from 'vue'
import './assets/base.css'
import './assets/main.css'
import App from './App.vue'
import router from './router/index.js'
import { startApp } from './startup/startApp.js'

const app = createApp(App)
app.use(router)
startApp(app)
