"""The list that meses prints, from a Python script, for bench/run to compare."""

MES = ["", "janeiro", "fevereiro", "marco", "abril", "maio", "junho",
       "julho", "agosto", "setembro", "outubro", "novembro", "dezembro"]

for m in range(13):
    print(MES[m] if 1 <= m <= 12 else "Valor ilegal para numero de mes")
