# The two commands of the README:
#   make run    install what is needed, build the development shell (build-dev/),
#               and launch it against the stand-in platform and engine
#   make test   install what is needed, build (build/ and build-walk/), and
#               run every test
# and one more:
#   make package  build the product (build/) without its tests, and its Debian
#                 package
#
# Settings (make VAR=value): BUILD_DIR, the test build (default build);
# DEV_BUILD_DIR, the development build (default build-dev); PLATFORM_PORT,
# the loopback port of the stand-in platform the development build talks to
# (default 8790); WALK_BUILD_DIR, the build of the shell that the test walks
# in WebKitGTK (default build-walk), and WALK_PLATFORM_PORT, the loopback port
# of the stand-in platform it talks to (default: one of 20000-29999 drawn from
# this checkout's path, so that test runs in two checkouts on one machine do
# not meet).
BUILD_DIR ?= build
DEV_BUILD_DIR ?= build-dev
PLATFORM_PORT ?= 8790
DEV_PLATFORM_API_BASE = http://127.0.0.1:$(PLATFORM_PORT)/api
WALK_BUILD_DIR ?= build-walk
WALK_PLATFORM_PORT ?= $(shell echo $$((20000 + $$(printf %s '$(CURDIR)' | cksum | cut -d' ' -f1) % 10000)))
WALK_PLATFORM_API_BASE = http://127.0.0.1:$(WALK_PLATFORM_PORT)/api

.PHONY: run test setup build build-dev build-walk package

setup:
	scripts/setup.sh

build: setup
	BUILD_DIR=$(BUILD_DIR) scripts/build.sh

build-dev: setup
	BUILD_DIR=$(DEV_BUILD_DIR) scripts/build.sh \
	  -DCORVANTA_PLATFORM_API_BASE=$(DEV_PLATFORM_API_BASE) -DCORVANTA_TESTS=OFF

# The product configuration but for its platform address: a stand-in on the
# loopback interface, which the walk in the shell starts.
build-walk: setup
	BUILD_DIR=$(WALK_BUILD_DIR) scripts/build.sh \
	  -DCORVANTA_PLATFORM_API_BASE=$(WALK_PLATFORM_API_BASE) -DCORVANTA_TESTS=OFF

run: build-dev
	BUILD_DIR=$(DEV_BUILD_DIR) scripts/run.sh

test: build build-walk
	BUILD_DIR=$(BUILD_DIR) WALK_BUILD_DIR=$(WALK_BUILD_DIR) scripts/test.sh

# Only what the package holds: the program, its documents and icons.
package: setup
	BUILD_DIR=$(BUILD_DIR) BUILD_TARGET=package_contents scripts/build.sh
	BUILD_DIR=$(BUILD_DIR) scripts/package.sh
