// The two globals the launcher's bridge script places into the page: the bridge
// itself and the shell's page interface object. Either one marks a page running
// inside the launcher.
export const INTERNALS = '__ZV_INTERNALS__'
export const PAGE_INTERFACE = '__ZV__'
