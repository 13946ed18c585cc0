# The two set-up commands: `make demo` pages the bundled sample, `make test` runs every test.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all configure build demo test bench web web-screenshot web-bench clean

all: build

configure:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release

build: configure
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	./tools/demo.sh $(BUILD)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench: build
	./bench/headless.sh $(BUILD)

# Optional: the page, build-web/index.html, with Debian's emscripten. Its modules are found
# through NODE_PATH also when a newer node than Debian's comes first on PATH.
WEB_BUILD ?= build-web
web:
	NODE_PATH=/usr/share/nodejs emcmake cmake -S . -B $(WEB_BUILD) -DCMAKE_BUILD_TYPE=Release \
	  -DRUVEL_BUILD_TESTS=OFF -DRUVEL_BUILD_BENCH=OFF -DRUVEL_STATIC=OFF
	NODE_PATH=/usr/share/nodejs cmake --build $(WEB_BUILD) -j $(JOBS)
	@echo "The page: $(WEB_BUILD)/index.html (open it from disk, or serve the folder)"

# The README's picture of the page, and the page's figures (headless Chromium, python3-websocket).
web-screenshot: web
	/usr/bin/python3 tools/web_screenshot.py $(WEB_BUILD) doc/screenshot-web.png

web-bench: web build
	/usr/bin/python3 bench/web_bench.py $(WEB_BUILD) $(BUILD)

clean:
	rm -rf $(BUILD) $(WEB_BUILD)
