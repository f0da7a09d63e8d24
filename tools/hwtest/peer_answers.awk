# Condenses QEMU's IDE trace of the channel with the CD-ROM into what the drive was
# sent and what it answered: each command or ATAPI packet with the sense
# data of a refused packet and the first status read after it. Starts at
# the first DEVICE RESET (0x08), which only the program sends; the BIOS and
# the kernel's driver reset by the device-control register.
function flush() {
  if (pending != "") print "hwtest: peer: " pending note " -> status (none read)"
  pending = ""; note = ""
}
/ide_exec_cmd/ {
  cmd = $NF
  if (!on && cmd == "0x08") on = 1
  if (!on) next
  flush()
  pending = "command " cmd
  next
}
!on { next }
/ide_atapi_cmd_packet/ {
  text = $0
  sub(/.*packet: /, "", text)
  sub(/ +$/, "", text)
  pending = "packet " text
  next
}
/ide_atapi_cmd_error/ {
  text = $0
  sub(/.*; /, "", text)
  note = ", refused: " text
  next
}
/@ 0x[0-9a-f]+ \((Alt )?Status\)/ {
  if (pending == "") next
  val = $0
  sub(/.*val /, "", val)
  sub(/;.*/, "", val)
  print "hwtest: peer: " pending note " -> status " val
  pending = ""; note = ""
}
END { flush() }
