call self.bat
