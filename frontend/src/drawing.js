// How the launcher draws the page. Where the machine has no graphics device
// it draws without compositing and marks the root element
// `data-compositing="off"`: then whatever moves repaints the window around it
// at every frame (a full window costs about 30 ms of processor time in
// software), so the page keeps its background still there.

export function isComposited(doc = document) {
  return doc.documentElement.dataset.compositing !== 'off'
}
