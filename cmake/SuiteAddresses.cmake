# SPDX-License-Identifier: GPL-3.0-or-later
# The addresses that the suite builds with, as a packager sets them, so that the tests find
# each where it belongs: --help, the manual, the installer's links, the .deb's maintainer.
# Stand-ins for the suite's own build (build-suite/), in the domain kept for examples, so that
# no build a user runs names an address the project does not own: cmake -C this file.
set(MEMSTATUS_HOME_PAGE https://example.org/memstatus/ CACHE STRING "" FORCE)
set(MEMSTATUS_MAINTAINER "memstatus maintainers <maintainers@example.org>" CACHE STRING "" FORCE)
