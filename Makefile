# The two commands of the README:
#   make run    install what is needed, build, and launch the app
#   make test   install what is needed, build, and run every test
.PHONY: run test setup build

setup:
	scripts/setup.sh

build: setup
	scripts/build.sh

run: build
	scripts/run.sh

test: build
	scripts/test.sh
