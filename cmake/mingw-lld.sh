#!/bin/sh
# Links the Windows programs with LLD instead of mingw's GNU ld, which takes a
# quarter of an hour over the static test program (LLD: about a second).
# Debian's cross gcc has its ld built in, so this is given to the gcc driver as
# -wrapper: every program the driver starts comes through here, and the link
# step (collect2) is replaced by ld.lld with the same arguments, less those of
# gcc's LTO plug-in, which LLD does not take.
program=$1
shift
case $program in
  */collect2) ;;
  *) exec "$program" "$@" ;;
esac
skip=
for arg do
  shift
  if [ -n "$skip" ]; then
    skip=
    continue
  fi
  case $arg in
    -plugin) skip=1 ;;
    -plugin-opt=*) ;;
    *) set -- "$@" "$arg" ;;
  esac
done
exec ld.lld "$@"
