# The two commands of the contract: `make demo` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: build test demo bench clean deps install

# CMake, a C++17 compiler and GoogleTest: installed with apt-get when
# missing on a Debian or Ubuntu machine run as root, else named.
deps:
	@./tools/deps.sh

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

# The summary ends with each skipped test and the reason it gave.
test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --output-junit ctest-junit.xml; \
	  status=$$?; $(CURDIR)/tools/test_summary.sh ctest-junit.xml; exit $$status

# The programs into $(DESTDIR)$(PREFIX)/bin, their man pages into
# share/man/man1 and the documents into share/doc/kavordex.
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# Builds only the rehearsal tool, quietly (its log is shown when it fails),
# and prints one line before it, then the job.
demo: deps
	@echo "Building the rehearsal tool kavordex-sim in $(BUILD)/ (about 15 s the first time; log: $(BUILD)/demo-build.log) ..."
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) --target kavordex-sim -j $(JOBS) >$(BUILD)/demo-build.log 2>&1 || \
	  { cat $(BUILD)/demo-build.log; exit 1; }
	@./tools/demo.sh $(BUILD)/kavordex-sim

# The performance table: a Release build of its own, every job against its floor.
bench:
	cmake -S . -B $(BUILD)-bench -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build $(BUILD)-bench --target kavordex_bench -j $(JOBS)
	./$(BUILD)-bench/kavordex_bench

# Every build folder: the main one, with the folders of test-i686, hwtest,
# rescue and rescuetest inside it, and the bench's.
clean:
	rm -rf $(BUILD) $(BUILD)-bench

# The whole test suite built for 32-bit x86 and run (skips when its packages
# cannot be had), in a folder inside $(BUILD).
.PHONY: test-i686
test-i686: deps
	./tools/test_i686.sh $(BUILD)/i686 $(JOBS)

# The real-PC backend against QEMU's IDE CD-ROM (skips when its packages
# cannot be had). It and the rescue stick's targets work in folders inside
# $(BUILD), which make clean removes.
.PHONY: hwtest
hwtest:
	./tools/hwtest.sh $(BUILD)/hwtest

# The rescue stick: a USB disk image that boots the program on BIOS and UEFI PCs.
.PHONY: rescue rescuetest
rescue:
	./tools/rescue.sh $(BUILD)/rescue $(BUILD)/kavordex-rescue.img

# The stick booted under QEMU with SeaBIOS, with OVMF and on a 32-bit-only
# Pentium III (skips when its packages cannot be had).
rescuetest:
	./tools/rescuetest.sh $(BUILD)/rescuetest $(BUILD)/kavordex-rescue.img
