# Front door: `make run`, `make test`, `make demo`, `make bench`, `make fuzz`.
JOBS ?= $(shell nproc)
ARGS ?=

.PHONY: run test build-dev build-release demo bench fuzz fuzz-run clean

build-release:
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)

build-dev:
	cmake --preset dev >/dev/null
	cmake --build --preset dev -j $(JOBS)

# The settings `make run` starts from: by default a copy of config.example.toml made once in the
# build folder, so saving from the program (which rewrites the file without its comments) never
# changes a file of the repository.
CONFIG ?= build/config.toml

run: build-release
	@if [ "$(CONFIG)" = build/config.toml ] && [ ! -e build/config.toml ]; then \
	  mkdir -p build && cp config.example.toml build/config.toml && \
	  echo "make run: settings copied from config.example.toml to build/config.toml (edit that file)"; \
	fi
	./build/release/kvtrader-tui --config "$(CONFIG)" $(ARGS)

test: build-dev
	ctest --preset dev

# Paper trading against the fake DXtrade platform: no account, no network beyond 127.0.0.1.
demo: build-release
	scripts/demo build/release

bench: build-release
	@for b in build/release/*_bench; do echo "== $$b"; $$b; done

fuzz:
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS)

clean:
	rm -rf build
