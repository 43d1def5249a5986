# Set-up, build and tests on a fresh Debian 12 machine. Every target installs what it needs.
BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?=

.PHONY: all deps build test test-sanitize bench demo demo-silent previews clean

all: build

deps:
	@tools/setup/install-deps.sh

$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

$(ASAN_BUILD)/build.ninja: | deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSCRIVEX_SANITIZE=ON $(CMAKE_ARGS)

test-sanitize: deps $(ASAN_BUILD)/build.ninja
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		ctest --output-on-failure -j $(JOBS) --timeout 900

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)

bench: build
	bench/run-all.sh $(BUILD)

# The installer's main job against the bundled demo services (tools/demo/run-demo.sh): the
# window for the user when a display is open, else driven under Xvfb with screenshots saved in
# $(BUILD)/demo/. demo-silent runs the unattended mode instead.
demo: build
	tools/demo/run-demo.sh $(BUILD)

demo-silent: build
	tools/demo/run-demo.sh --silent $(BUILD)
