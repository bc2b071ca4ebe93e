# make run   - install what is missing, build, start the app
# make test  - install what is missing, build, run every test
# make bench - build and run the benchmarks
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps frontend-deps geodata-deps build run test bench clean

all: build

deps:
	@scripts/install-deps
	@$(MAKE) --no-print-directory frontend-deps geodata-deps

# npm ci only when the lock file changed since the last install.
frontend-deps:
	@if [ -f frontend/package-lock.json ]; then \
	  if [ ! -f frontend/node_modules/.package-lock.json ] || \
	     [ frontend/package-lock.json -nt frontend/node_modules/.package-lock.json ]; then \
	    echo "npm ci (frontend)"; cd frontend && npm ci --no-audit --no-fund --loglevel=error; \
	  fi; \
	fi

# The IP range lists the country database is written from (tools/geoip), likewise.
geodata-deps:
	@if [ ! -f tools/geoip/node_modules/.package-lock.json ] || \
	   [ tools/geoip/package-lock.json -nt tools/geoip/node_modules/.package-lock.json ]; then \
	  echo "npm ci (tools/geoip)"; cd tools/geoip && npm ci --no-audit --no-fund --loglevel=error; \
	fi

$(BUILD_DIR)/build.ninja:
	cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS)

build: deps $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	scripts/run-app $(BUILD_DIR)

test: build
	scripts/run-tests $(BUILD_DIR)

bench: build
	scripts/run-bench $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR)
