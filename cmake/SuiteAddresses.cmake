# SPDX-License-Identifier: GPL-3.0-or-later
# The addresses that the suite builds with, as a packager sets them, so that the tests find
# each where it belongs: --help, the manual, the installer's links, the .deb's maintainer.
# Stand-ins for the tests' builds, not addresses to publish: cmake -C this file.
set(MEMSTATUS_HOME_PAGE https://memstatus.org/ CACHE STRING "" FORCE)
set(MEMSTATUS_MAINTAINER "memstatus maintainers <maintainers@memstatus.org>" CACHE STRING "" FORCE)
