# SPDX-License-Identifier: MIT
# Turns keldra-sim's motor-line trace (CSV) into a readable timeline:
# time, the three lines, and the movement they make.
BEGIN { FS = ","; printf "%12s  %-6s %-4s %-5s  %s\n", "time", "enable", "open", "close", "movement" }
NR == 1 { next }
{
    t = $2 + 0
    e = $3; o = $4; c = $5
    if (e == "Z" && o == "Z" && c == "Z") m = "undriven"
    else if (e == "1" && o == "1" && c == "0") m = "opening"
    else if (e == "1" && o == "0" && c == "1") m = "closing"
    else if (o == "1" && c == "1") m = "FAULT: both directions high"
    else if (e != "1" && (o == "1" || c == "1")) m = "FAULT: direction high without enable"
    else if (e == "0" && o == "0" && c == "0") m = "stopped"
    else m = "enable only (between directions)"
    printf "%10.6f s  %-6s %-4s %-5s  %s\n", t, e, o, c, m
}
