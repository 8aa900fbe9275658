"""Python side of the Solvane desktop wallet: the wallet bridge and its helpers."""
