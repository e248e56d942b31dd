# The two commands of the README; each does its own set-up first.
BUILD_DIR ?= build/win

.PHONY: all build test demo fuzz setup clean

all: build

setup:
	@bash tools/setup.sh

build: setup
	@bash tools/build.sh "$(BUILD_DIR)"

# The fuzz targets are built natively and run briefly over their seeds first, so the test
# runner's summary closes the output; a failure of either fails the target.
test: build
	@status=0; bash tools/run-fuzz.sh --smoke || status=1; \
	  bash tools/run-tests.sh "$(BUILD_DIR)" || status=$$?; exit $$status

demo: build
	@bash tools/run-demo.sh "$(BUILD_DIR)"

fuzz:
	@bash tools/run-fuzz.sh

clean:
	rm -rf "$(BUILD_DIR)"
