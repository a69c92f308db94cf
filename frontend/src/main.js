import './styles/fonts.css'
import './styles/theme.css'
import { createApp } from 'vue'
import App from './App.vue'
import { watchWindowActivity } from './activity.js'
import { api } from './api/index.js'

api()
createApp(App).mount('#app')
watchWindowActivity()
