# The two commands of the README:
#   make run    install what is needed, build the development shell (build-dev/),
#               and launch it against the stand-in platform and engine
#   make test   install what is needed, build (build/), and run every test
#
# Settings (make VAR=value): BUILD_DIR, the test build (default build);
# DEV_BUILD_DIR, the development build (default build-dev); PLATFORM_PORT,
# the loopback port of the stand-in platform the development build talks to
# (default 8790).
BUILD_DIR ?= build
DEV_BUILD_DIR ?= build-dev
PLATFORM_PORT ?= 8790
DEV_PLATFORM_API_BASE = http://127.0.0.1:$(PLATFORM_PORT)/api

.PHONY: run test setup build build-dev

setup:
	scripts/setup.sh

build: setup
	BUILD_DIR=$(BUILD_DIR) scripts/build.sh

build-dev: setup
	BUILD_DIR=$(DEV_BUILD_DIR) scripts/build.sh \
	  -DCORVANTA_PLATFORM_API_BASE=$(DEV_PLATFORM_API_BASE) -DCORVANTA_TESTS=OFF

run: build-dev
	BUILD_DIR=$(DEV_BUILD_DIR) scripts/run.sh

test: build
	BUILD_DIR=$(BUILD_DIR) scripts/test.sh
