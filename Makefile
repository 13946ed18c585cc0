# The two set-up commands: `make demo` pages the bundled sample, `make test` runs every test.
# Each first installs the packages it lacks (tools/install-deps.sh; silent when all are there).
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CONFIGURE = cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release

.PHONY: all configure build demo test bench screenshots web web-screenshot web-bench clean \
        install uninstall deb dist

all: build

configure:
	./tools/install-deps.sh test
	$(CONFIGURE) -DRUVEL_BUILD_TESTS=ON -DRUVEL_BUILD_BENCH=ON

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# Only the program, configured without the tests and benchmarks so that the demo needs none of
# their packages (their objects stay in the build directory for the next `make test`).
demo:
	./tools/install-deps.sh build
	$(CONFIGURE) -DRUVEL_BUILD_TESTS=OFF -DRUVEL_BUILD_BENCH=OFF
	cmake --build $(BUILD) -j $(JOBS) --target ruvel
	./tools/demo.sh $(BUILD)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# doc/figures.md, remade in one run: every figure with its command (bench/headless.sh).
bench: build
	./tools/install-deps.sh bench
	./bench/headless.sh $(BUILD)

# Remakes the README's pictures: doc/screenshot-sixel.png, doc/screenshot-text.png, doc/page.png.
screenshots:
	./tools/install-deps.sh screenshots
	$(CONFIGURE)
	cmake --build $(BUILD) -j $(JOBS) --target ruvel
	./tools/screenshots.sh $(BUILD)

# Optional: the page, build-web/index.html, with Debian's emscripten. Its modules are found
# through NODE_PATH also when a newer node than Debian's comes first on PATH.
WEB_BUILD ?= build-web
web:
	./tools/install-deps.sh web
	NODE_PATH=/usr/share/nodejs emcmake cmake -S . -B $(WEB_BUILD) -DCMAKE_BUILD_TYPE=Release \
	  -DRUVEL_BUILD_TESTS=OFF -DRUVEL_BUILD_BENCH=OFF -DRUVEL_STATIC=OFF
	NODE_PATH=/usr/share/nodejs cmake --build $(WEB_BUILD) -j $(JOBS)
	@echo "The page: $(WEB_BUILD)/index.html (open it from disk, or serve the folder)"

# The README's pictures of the page (and one at a phone's size, 390 x 844, in the build folder),
# and the page's figures (headless Chromium, python3-websocket).
web-screenshot: web
	/usr/bin/python3 tools/web_screenshot.py $(WEB_BUILD) doc/screenshot-web.png
	/usr/bin/python3 tools/web_screenshot.py $(WEB_BUILD) $(WEB_BUILD)/screenshot-phone.png 390 844 mobile

web-bench: web build
	/usr/bin/python3 bench/web_bench.py $(WEB_BUILD) $(BUILD)

# ruvel, its man page and the licences under $(DESTDIR)$(PREFIX); uninstall removes what install
# put there, by the list it wrote (share/doc/ruvel/install_manifest.txt). The binary is the one
# of $(BUILD), configured for the program alone when that folder is new.
PREFIX ?= /usr/local
install:
	./tools/install-deps.sh build
	test -f $(BUILD)/CMakeCache.txt || $(CONFIGURE) -DRUVEL_BUILD_TESTS=OFF -DRUVEL_BUILD_BENCH=OFF
	cmake --build $(BUILD) -j $(JOBS) --target ruvel
	./tools/install.sh install $(BUILD) "$(PREFIX)" "$(DESTDIR)"

uninstall:
	./tools/install.sh uninstall "$(PREFIX)" "$(DESTDIR)"

# The Debian package, $(DEB_BUILD)/ruvel_<version>_<arch>.deb, with its source package beside
# it: dpkg-buildpackage on debian/, in a copy of the source under $(DEB_BUILD) (tools/make-deb.sh),
# linked dynamically against Debian's libraries, with Debian's build flags (hardening included).
DEB_BUILD ?= build-deb
deb:
	./tools/install-deps.sh build deb
	./tools/make-deb.sh $(DEB_BUILD) $(JOBS)

# The release tarball, $(DIST_DIR)/ruvel-<version>.tar.gz, from the version's tag (or from HEAD,
# named ruvel-<version>-g<commit>, while there is none): tools/make-dist.sh, doc/releasing.md.
DIST_DIR ?= build-dist
dist:
	./tools/make-dist.sh $(DIST_DIR)

clean:
	rm -rf $(BUILD) $(WEB_BUILD) $(DEB_BUILD) $(DIST_DIR)
