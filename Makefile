# Set-up, build and tests on a fresh Debian 12 machine. Every target installs what it needs.
BUILD      ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
PROFILE_BUILD ?= build-profile
PROFILE    ?= packaging/profiles/acme.ini
FUZZ_SECONDS ?= 60
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?=
# ccache, when there is one, for the main build and the profile build. Paths are taken relative
# to the tree and the build folder is left out of the hash, so the profile build reuses every
# object of the main build that does not read the product profile.
CCACHE     := $(if $(shell command -v ccache),-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
export CCACHE_BASEDIR ?= $(CURDIR)
export CCACHE_NOHASHDIR ?= 1

.PHONY: all deps build test test-profile test-sanitize test-thread fuzz bench demo demo-silent previews clean package package-check install

all: build

deps:
	@tools/setup/install-deps.sh

$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CCACHE) $(CMAKE_ARGS)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

# The installer built once more with another product profile (PROFILE, default the Acme one):
# only the installer and the demo services it installs from are built (with ccache when there
# is one, see CCACHE above), and one unattended install checks the profile's names (tests/e2e/profile_install.sh).
test-profile: deps
	cmake -S . -B $(PROFILE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CCACHE) \
		-DSCRIVEX_PRODUCT_PROFILE=$(abspath $(PROFILE)) $(CMAKE_ARGS)
	cmake --build $(PROFILE_BUILD) -j $(JOBS) --target scrivex-installer demo-server demo-package
	cd $(PROFILE_BUILD) && ctest --output-on-failure --timeout 300 --no-tests=error -R '^profile_install$$'

$(ASAN_BUILD)/build.ninja: | deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSCRIVEX_SANITIZE=ON $(CMAKE_ARGS)

test-sanitize: deps $(ASAN_BUILD)/build.ninja
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		ctest --output-on-failure -j $(JOBS) --timeout 900

# Every test program except those that need GTK or a display, built with clang under
# ThreadSanitizer (the engine, downloads, analytics, configuration, utilities, platform
# services); any race report fails the run. The suites are found by name, so a new one is
# included unless it is listed here. The crash handler's suite is left out too: the sanitizer
# holds back the watchdog's SIGALRM while a fatal-signal handler runs, so its hung-reporter
# case would wait forever.
TSAN_SKIP_SUITES := framework_tests framework_gtk_tests ui_dialogs_tests ui_language_window_tests \
	ui_dialogs_gtk_tests main_window_tests e2e_tests startup_usage_test startup_tests
# Cases whose programs were not built carry no label; these tests run GTK programs directly.
TSAN_LABELS := ^(unit|analytics|config|download|downloaders|install|platform|utils)$$
TSAN_EXCLUDE := ^(main_window_tests|skin_preview_.*|CrashHandler\..*)$$

$(TSAN_BUILD)/build.ninja: | deps
	CC=clang CXX=clang++ cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSCRIVEX_TSAN=ON $(CMAKE_ARGS)

test-thread: deps $(TSAN_BUILD)/build.ninja
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target $$(ninja -C $(TSAN_BUILD) -t targets all \
		| sed -n 's/^\([a-z0-9_]*_tests\{0,1\}\): phony$$/\1/p' | grep -v '^cmake_object_order' \
		| grep -vxF $(patsubst %,-e %,$(TSAN_SKIP_SUITES)))
	cd $(TSAN_BUILD) && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$(CURDIR)/tests/tsan.supp \
		ctest --output-on-failure -j $(JOBS) --timeout 900 --no-tests=error -L '$(TSAN_LABELS)' -E '$(TSAN_EXCLUDE)'

# The libFuzzer harnesses of fuzz/ (clang, ASan + UBSan), each run for FUZZ_SECONDS.
$(FUZZ_BUILD)/build.ninja: | deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSCRIVEX_FUZZ=ON $(CMAKE_ARGS)

fuzz: deps $(FUZZ_BUILD)/build.ninja
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers
	fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD) $(PROFILE_BUILD)

# The Debian package: $(BUILD)/package/scrivex-installer_<version>_<arch>.deb (packaging/).
package: build
	rm -f $(BUILD)/package/scrivex-installer_*.deb
	cd $(BUILD) && cpack -G DEB

# The package as a Debian user meets it: lintian without errors, unpacked into a scratch root,
# the installed executable answering --version, its menu entry and manual page sound.
package-check: package
	packaging/package-check.sh $(BUILD)

# The executable, its menu entry, icons and manual page under PREFIX (default /usr/local).
PREFIX ?= /usr/local
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# The benchmarks of bench/ (bench/run-all.sh): the installer as a process against nginx beside
# curl and md5sum, the window beside a bare GTK3 window, each target printed as met or missed.
bench: build
	bench/run-all.sh $(BUILD)

# The installer's main job against the bundled demo services (tools/demo/run-demo.sh): the
# window for the user when a display is open, else driven under Xvfb with screenshots saved in
# $(BUILD)/demo/. demo-silent runs the unattended mode instead.
demo: build
	tools/demo/run-demo.sh $(BUILD)

demo-silent: build
	tools/demo/run-demo.sh --silent $(BUILD)

# Renders every page of the main window and each dialog skin, with their shadows, to PNGs in
# $(BUILD)/previews/. The two message boxes get a caption and a message as the installer gives
# them; the question dialogs carry their own texts.
PREVIEW_QUESTIONS := exitTipWnd NetworkTipWnd InstalledPathTipWnd
previews: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) --target skin-preview -j $(JOBS)
	@mkdir -p $(BUILD)/previews
	@for page in 0 1 2 3; do \
		$(BUILD)/bin/skin-preview mainWnd.xml --page $$page --shadow --out $(BUILD)/previews/mainWnd-page$$page.png || exit 1; \
	done
	@$(BUILD)/bin/skin-preview MessageBox1Wnd.xml --shadow --set captionLbl=温馨提示 \
		--set "textLbl=$$(printf '安装程序检测到Scrivex\r\n正在运行，请退出程序后再安装')" --out $(BUILD)/previews/MessageBox1Wnd.png
	@$(BUILD)/bin/skin-preview MessageBox2Wnd.xml --shadow --set captionLbl=温馨提示 \
		--set textLbl=当前网络环境较差，请在网络通畅时进行安装 --out $(BUILD)/previews/MessageBox2Wnd.png
	@for skin in $(PREVIEW_QUESTIONS); do \
		$(BUILD)/bin/skin-preview $$skin.xml --shadow --out $(BUILD)/previews/$$skin.png || exit 1; \
	done
	@echo "previews written to $(BUILD)/previews/"; ls $(BUILD)/previews
